import { mountPage, PageFrame } from '../page';
import '../confirm/confirm.css';
import '../rdpwin/rdpwin.css';

mountPage(<PageFrame title="Tarnwright Desk" />);
