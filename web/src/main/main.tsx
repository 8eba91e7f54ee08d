import { announceLanguage } from '../core/langStart';
import { mountPage } from '../page';
import '../components/components.css';
import { Frame } from './Frame';
import './main.css';

// The language was fixed when the language layer loaded; the back end hears which one it is.
void announceLanguage();

mountPage(<Frame />);
