// The Web Audio Module entry of Brimtone: a WAM 2.0 host imports this
// module and calls its default export's createInstance(groupId, context).
import { brimtoneWamClass } from './wam.js';

export default brimtoneWamClass('brimtone');
