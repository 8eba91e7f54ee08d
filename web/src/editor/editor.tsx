import { mountPage, PageFrame } from '../page';
import './editor.css';

mountPage(<PageFrame title="twedit" />);
