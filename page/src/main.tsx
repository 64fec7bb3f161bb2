import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts.css';
import './styles.css';
import { App, type BarControllerFactory } from './App';
import { createBarController as createController } from './bar/controller';
import { createSpeechPlayer } from './reading/player';

const createBarController: BarControllerFactory = (shell, readerName) =>
  createController({ shell, storage: localStorage, readerName, player: createSpeechPlayer({ shell, storage: localStorage }) });

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App createBarController={createBarController} />
    </StrictMode>,
  );
}
