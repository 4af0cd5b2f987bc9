// The AudioWorklet processor 'brimtone': one plug-in instance that renders
// each render quantum as a host's block, with "Dry/Wet" read once per
// quantum from the dryWet parameter. Nothing is allocated per quantum.
import { BrimtoneEngine } from './engine.js';

// Room for render quanta longer than today's 128 frames.
const kMaxQuantum = 4096;

class BrimtoneProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [{ name: 'dryWet', defaultValue: 0, minValue: 0, maxValue: 1, automationRate: 'k-rate' }];
  }

  constructor(options) {
    super();
    const { module, plugin } = options.processorOptions;
    this.engine = new BrimtoneEngine(module, { plugin, maxFrames: kMaxQuantum });
    [this.inL, this.inR] = this.engine.inputs32();
    [this.outL, this.outR] = this.engine.outputs32();
    this.lastDryWet = NaN;
    this.viewLength = 0;
    this.viewL = null;
    this.viewR = null;
    this.stopped = false;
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
    const input = inputs[0];
    const output = outputs[0];
    const n = Math.min(output[0].length, kMaxQuantum);
    const dryWet = parameters.dryWet[0];
    if (!Object.is(dryWet, this.lastDryWet)) {
      this.engine.setDryWet(dryWet);
      this.lastDryWet = dryWet;
    }
    // No input connected: silence, which the plug-in still renders.
    // Typed arrays of one type copy as bytes (NaN payloads stay), and the
    // views of the output buffers are made only when the quantum's length
    // changes, so a quantum allocates nothing.
    const channels = input.length === 1 ? 1 : 2;
    if (input.length === 0) {
      this.inL.fill(0, 0, n);
      this.inR.fill(0, 0, n);
    } else {
      this.inL.set(input[0].length === n ? input[0] : input[0].subarray(0, n));
      if (channels === 2) this.inR.set(input[1].length === n ? input[1] : input[1].subarray(0, n));
    }
    this.engine.process32(channels, n);
    if (this.viewLength !== n) {
      this.viewLength = n;
      this.viewL = this.outL.subarray(0, n);
      this.viewR = this.outR.subarray(0, n);
    }
    output[0].set(this.viewL);
    // A mono input's render goes to both outputs.
    if (output.length > 1) output[1].set(channels === 2 ? this.viewR : this.viewL);
    return true;
  }
}

registerProcessor('brimtone', BrimtoneProcessor);
