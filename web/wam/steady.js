// The Web Audio Module entry of Brimtone Steady (fixed 512-frame blocks).
import { brimtoneWamClass } from './wam.js';

export default brimtoneWamClass('steady');
