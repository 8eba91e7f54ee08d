import { mountPage, PageFrame } from '../page';
import './viewer.css';

mountPage(<PageFrame title="F3" />);
