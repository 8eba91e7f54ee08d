import { mountPage, PageFrame } from '../page';
import './confirm.css';

mountPage(<PageFrame title="Tarnwright Desk" />);
