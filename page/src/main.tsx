import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts.css';
import './styles.css';
import { App, type BarControllerFactory } from './App';
import { createStubController } from './testing/stubController';

// The bar's controller. The stand-in shows a ready bar until the real controller is wired here.
const createBarController: BarControllerFactory = () => createStubController();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App createBarController={createBarController} />
    </StrictMode>,
  );
}
