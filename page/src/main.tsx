import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts.css';
import './styles.css';
import { App, type BarControllerFactory } from './App';
import { createBarController as createController } from './bar/controller';

const createBarController: BarControllerFactory = (shell, readerName) =>
  createController({ shell, storage: localStorage, readerName });

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App createBarController={createBarController} />
    </StrictMode>,
  );
}
