// The AudioWorklet processor 'brimtone': one plug-in instance that renders
// each render quantum as a host's block, with "Dry/Wet" read once per
// quantum from the dryWet parameter, and the gain meter sent through the
// port about 30 times a second ({ type: 'meter', left, right, both in dB,
// frame }). Nothing is allocated per quantum.
import { kMaxQuantum, MeterUpdates, RealtimeBlocks } from './engine.js';

class BrimtoneProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [{ name: 'dryWet', defaultValue: 0, minValue: 0, maxValue: 1, automationRate: 'k-rate' }];
  }

  constructor(options) {
    super();
    const { module, plugin } = options.processorOptions;
    this.blocks = new RealtimeBlocks(module, plugin);
    this.engine = this.blocks.engine;
    this.stopped = false;
    // sampleRate and currentFrame: the AudioWorkletGlobalScope's.
    this.meter = new MeterUpdates(this.engine, sampleRate, (reading) => this.port.postMessage(reading), () => currentFrame);
    this.port.onmessage = ({ data }) => {
      if (data?.type === 'reset') this.engine.reset();
      else if (data?.type === 'getState') this.port.postMessage({ type: 'state', id: data.id, bytes: this.engine.saveState() });
      else if (data?.type === 'setState') this.engine.loadState(new Uint8Array(data.bytes));
      else if (data?.type === 'stop') this.stopped = true;
    };
  }

  process(inputs, outputs, parameters) {
    if (this.stopped) {
      this.engine.free();
      return false;
    }
    this.blocks.setDryWet(parameters.dryWet[0]);
    const n = Math.min(outputs[0][0].length, kMaxQuantum);
    this.blocks.render(inputs[0], outputs[0], 0, n);
    this.meter.afterBlock(n);
    return true;
  }
}

registerProcessor('brimtone', BrimtoneProcessor);
