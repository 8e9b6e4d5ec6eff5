import { render } from 'preact';
import './styles.css';
import { App } from './frame/App';

render(<App />, document.getElementById('root')!);
