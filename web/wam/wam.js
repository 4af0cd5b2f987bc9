// Brimtone and Brimtone Steady as Web Audio Modules 2.0, on the WAM SDK:
// a descriptor, one parameter ('dryWet', 0 to 1, read once per block), the
// plug-in's four-byte state through getState() and setState(), and the gain
// meter on the node. The entry modules a host loads are brimtone.js and
// steady.js beside this one.
import { WamNode, WebAudioModule } from '../node_modules/@webaudiomodules/sdk/dist/index.js';
import { load } from '../brimtone.js';
import { kStereoNodeOptions } from '../engine.js';

const descriptors = {
  brimtone: {
    identifier: 'com.marrowlynx.brimtone',
    name: 'Brimtone',
    description: "Rides each block's gain towards full scale, hard-limits it and mixes it with the input under Dry/Wet.",
  },
  steady: {
    identifier: 'com.marrowlynx.brimtone-steady',
    name: 'Brimtone Steady',
    description: 'Brimtone in fixed blocks of 512 frames: the same sound at every buffer size, 512 frames late.',
  },
};

// The SDK's node with the gain meter the processor sends about 30 times a
// second: gainMeter holds the last reading ({ left, right, both } in dB and
// the context frame it was taken at; null before the first), and a 'meter'
// event carries each one in its detail. The SDK's own messages pass on, and
// its node takes listeners for WAM event types only.
class BrimtoneWamNode extends WamNode {
  gainMeter = null;

  addEventListener(type, callback, options) {
    if (type === 'meter') EventTarget.prototype.addEventListener.call(this, type, callback, options);
    else super.addEventListener(type, callback, options);
  }

  removeEventListener(type, callback, options) {
    if (type === 'meter') EventTarget.prototype.removeEventListener.call(this, type, callback, options);
    else super.removeEventListener(type, callback, options);
  }

  _onMessage(message) {
    const { data } = message;
    if (data?.type !== 'meter') {
      super._onMessage(message);
      return;
    }
    this.gainMeter = { left: data.left, right: data.right, both: data.both, frame: data.frame };
    this.dispatchEvent(new CustomEvent('meter', { detail: this.gainMeter }));
  }
}

export function brimtoneWamClass(plugin) {
  const own = descriptors[plugin];
  return class extends WebAudioModule {
    constructor(groupId, audioContext) {
      super(groupId, audioContext);
      Object.assign(this._descriptor, {
        ...own,
        vendor: 'marrowlynx',
        version: '1.0.0',
        apiVersion: '2.0.0',
        keywords: ['limiter', 'dynamics', 'gain'],
        isInstrument: false,
        website: 'https://marrowlynx.com/plugins/',
        hasAudioInput: true,
        hasAudioOutput: true,
        hasAutomationInput: true,
        hasAutomationOutput: false,
        hasMidiInput: false,
        hasMidiOutput: false,
        hasMpeInput: false,
        hasMpeOutput: false,
        hasOscInput: false,
        hasOscOutput: false,
        hasSysexInput: false,
        hasSysexOutput: false,
      });
    }

    async createAudioNode(initialState) {
      const { module } = await load();
      await WamNode.addModules(this.audioContext, this.moduleId);
      // One processor module per plug-in: the query names the one it registers.
      const processorUrl = new URL('./processor.js', import.meta.url);
      processorUrl.searchParams.set('moduleId', this.moduleId);
      await this.audioContext.audioWorklet.addModule(processorUrl);
      const node = new BrimtoneWamNode(this, {
        ...kStereoNodeOptions,
        processorOptions: { module, plugin },
      });
      await node._initialize();
      if (initialState) await node.setState(initialState);
      return node;
    }
  };
}
