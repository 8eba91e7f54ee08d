import { mountPage, PageFrame } from '../page';
import './ssh.css';

mountPage(<PageFrame title="twssh" />);
