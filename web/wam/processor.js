// The audio side of the Web Audio Modules (wam.js): a WamProcessor of the
// SDK, registered under the module id this file's URL names. Each slice of
// a render quantum between WAM events is one block for the plug-in, with
// "Dry/Wet" read at its start. The gain meter goes to the node about 30
// times a second, as the AudioWorklet processor sends it ({ type: 'meter',
// left, right, both in dB, frame }). Nothing is allocated per quantum.
import { kMaxQuantum, MeterUpdates, RealtimeBlocks } from '../engine.js';

// (AudioWorkletGlobalScope has no URL class.)
const moduleId = decodeURIComponent(/[?&]moduleId=([^&#]*)/.exec(import.meta.url)?.[1] ?? '');
const scope = globalThis.webAudioModules.getModuleScope(moduleId);
const { WamProcessor, WamParameterInfo } = scope;

class BrimtoneWamProcessor extends WamProcessor {
  constructor(options) {
    super(options);
    const { module, plugin } = options.processorOptions;
    this.blocks = new RealtimeBlocks(module, plugin);
    this.engine = this.blocks.engine;
    // Seconds, as the API's hint is given.
    this._compensationDelay = this.engine.latency / sampleRate;
    // sampleRate and currentFrame: the AudioWorkletGlobalScope's; a slice
    // ends at its start within the quantum plus its frames.
    this.sliceStart = 0;
    this.meter = new MeterUpdates(this.engine, sampleRate, (reading) => this.port.postMessage(reading),
      () => currentFrame + this.sliceStart);
  }

  _generateWamParameterInfo() {
    return {
      dryWet: new WamParameterInfo('dryWet', { type: 'float', label: 'Dry/Wet', defaultValue: 0, minValue: 0, maxValue: 1 }),
    };
  }

  // The state is the plug-in's four bytes: the Dry/Wet float.
  _getState() {
    this.#takeDryWet();
    return this.engine.saveState();
  }

  // The parameter's value to the plug-in, when it changed.
  #takeDryWet() {
    this.blocks.setDryWet(this._parameterState.dryWet.value);
  }

  _setState(state) {
    const bytes = state instanceof ArrayBuffer ? new Uint8Array(state) : state;
    if (!(bytes instanceof Uint8Array) || bytes.length < 4) return;
    this.engine.loadState(bytes);
    this._parameterState.dryWet.value = this.engine.dryWet;
    this.blocks.setDryWet(this.engine.dryWet);
  }

  _process(startSample, endSample, inputs, outputs) {
    const n = Math.min(endSample - startSample, kMaxQuantum);
    if (n <= 0) return;
    this.#takeDryWet();
    this.blocks.render(inputs[0], outputs[0], startSample, n);
    this.sliceStart = startSample;
    this.meter.afterBlock(n);
  }

  destroy() {
    this.engine.free();
    super.destroy();
  }
}

if (moduleId && WamProcessor) registerProcessor(moduleId, BrimtoneWamProcessor);
