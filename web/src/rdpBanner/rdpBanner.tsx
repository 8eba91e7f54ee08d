import { mountPage, PageFrame } from '../page';
import '../rdpwin/rdpwin.css';

mountPage(<PageFrame title="Tarnwright Desk" />);
