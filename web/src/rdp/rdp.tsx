import { mountPage, PageFrame } from '../page';

mountPage(<PageFrame title="twrdp" />);
