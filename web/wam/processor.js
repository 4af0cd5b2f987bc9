// The audio side of the Web Audio Modules (wam.js): a WamProcessor of the
// SDK, registered under the module id this file's URL names. Each slice of
// a render quantum between WAM events is one block for the plug-in, with
// "Dry/Wet" read at its start. Nothing is allocated per quantum.
import { BrimtoneEngine } from '../engine.js';

const kMaxQuantum = 4096;
// (AudioWorkletGlobalScope has no URL class.)
const moduleId = decodeURIComponent(/[?&]moduleId=([^&#]*)/.exec(import.meta.url)?.[1] ?? '');
const scope = globalThis.webAudioModules.getModuleScope(moduleId);
const { WamProcessor, WamParameterInfo } = scope;

class BrimtoneWamProcessor extends WamProcessor {
  constructor(options) {
    super(options);
    const { module, plugin } = options.processorOptions;
    this.engine = new BrimtoneEngine(module, { plugin, maxFrames: kMaxQuantum });
    [this.inL, this.inR] = this.engine.inputs32();
    [this.outL, this.outR] = this.engine.outputs32();
    // Seconds, as the API's hint is given.
    this._compensationDelay = this.engine.latency / sampleRate;
    this.lastDryWet = NaN;
    this.viewLength = 0;
    this.viewL = null;
    this.viewR = null;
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
    const dryWet = this._parameterState.dryWet.value;
    if (!Object.is(dryWet, this.lastDryWet)) {
      this.engine.setDryWet(dryWet);
      this.lastDryWet = dryWet;
    }
  }

  _setState(state) {
    const bytes = state instanceof ArrayBuffer ? new Uint8Array(state) : state;
    if (!(bytes instanceof Uint8Array) || bytes.length < 4) return;
    this.engine.loadState(bytes);
    this._parameterState.dryWet.value = this.engine.dryWet;
    this.lastDryWet = this.engine.dryWet;
  }

  _process(startSample, endSample, inputs, outputs) {
    const n = Math.min(endSample - startSample, kMaxQuantum);
    if (n <= 0) return;
    const input = inputs[0];
    const output = outputs[0];
    this.#takeDryWet();
    // A whole quantum (no event inside it) copies without making views, so
    // it allocates nothing; a quantum cut by events makes views of its parts.
    const whole = startSample === 0 && n === output[0].length;
    const channels = input.length === 1 ? 1 : 2;
    if (input.length === 0) {
      this.inL.fill(0, 0, n);
      this.inR.fill(0, 0, n);
    } else {
      this.inL.set(whole ? input[0] : input[0].subarray(startSample, startSample + n));
      if (channels === 2) this.inR.set(whole ? input[1] : input[1].subarray(startSample, startSample + n));
    }
    this.engine.process32(channels, n);
    if (this.viewLength !== n) {
      this.viewLength = n;
      this.viewL = this.outL.subarray(0, n);
      this.viewR = this.outR.subarray(0, n);
    }
    output[0].set(this.viewL, startSample);
    if (output.length > 1) output[1].set(channels === 2 ? this.viewR : this.viewL, startSample);
  }

  destroy() {
    this.engine.free();
    super.destroy();
  }
}

if (moduleId && WamProcessor) registerProcessor(moduleId, BrimtoneWamProcessor);
