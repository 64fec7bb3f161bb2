import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { fitWindowToContent, useShell } from '../shell';
import { createUpdatePrompt } from './updatePrompt';

export function UpdatePromptView() {
  const shell = useShell();
  const [model] = useState(() => createUpdatePrompt(shell));
  const { prompt, message, busy, installNote } = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    document.body.style.background = '#202329';
    document.body.style.margin = '0';
    return model.start();
  }, [model]);
  useLayoutEffect(() => {
    void fitWindowToContent(shell, box.current);
  }, [shell, prompt, message, installNote]);

  // Version and notes come from the update feed: rendered as text only.
  return (
    <div ref={box} className="update-prompt">
      <div className="update-title" data-upd-title="1">
        {prompt ? `Update available: Parlowick ${prompt.version}` : 'Parlowick update'}
      </div>
      {prompt && prompt.notes !== '' && <div className="update-notes">{prompt.notes}</div>}
      {message !== '' && (
        <div className="update-message" data-upd-message="1" role="status">
          {message}
        </div>
      )}
      {installNote !== '' && (
        <div className="update-message" data-upd-note="1">
          {installNote}
        </div>
      )}
      <div className="update-actions">
        {installNote === '' && (
          <button
            type="button"
            className="update-button primary"
            data-upd="Install"
            title="Download and install the update now"
            disabled={busy}
            onClick={model.install}
          >
            Install
          </button>
        )}
        <button
          type="button"
          className="update-button"
          data-upd="Later"
          title="Ask again next time"
          disabled={busy}
          onClick={model.later}
        >
          Later
        </button>
        <button
          type="button"
          className="update-button"
          data-upd="Skip This Version"
          title="Don't ask about this version again"
          disabled={busy || !prompt}
          onClick={model.skip}
        >
          Skip This Version
        </button>
      </div>
    </div>
  );
}
