import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type DragEvent, type MouseEvent } from 'react';
import type { BarController, BarSnapshot, BarState } from '../bar/types';
import { useShell } from '../shell';
import { SettingsPanel } from './SettingsPanel';
import { startBarUpkeep } from './windowUpkeep';

export interface CompanionBarProps {
  controller: BarController;
  /** A companion bar has its own close control. */
  companion?: boolean;
  onClose?: () => void;
}

const LEVEL_BASES = [8, 11, 18, 24, 18, 11, 8];

/** Heights of the seven level bars while listening; the quietest still shows a stub. */
export function levelHeights(micLevel: number): number[] {
  const factor = 0.25 + Math.min(1, micLevel / 45);
  return LEVEL_BASES.map((base) => Math.max(3, Math.round(base * factor)));
}

export function ringClass(state: BarState, engineReady: boolean): string {
  if (state === 'recording') return 'mic-listening';
  if (engineReady && state !== 'starting' && state !== 'typing') return 'mic-ready';
  return 'mic-not-ready';
}

const CONTINUOUS_ON =
  'Continuous listening: ON — after each pause your words go in and I keep listening until ■. Click to switch to one-shot.';
const CONTINUOUS_OFF =
  'Continuous listening: OFF (one-shot) — talk once, your words go in, then I stop listening. Click to switch on.';

const classes = (...names: Array<string | false>) => names.filter(Boolean).join(' ');

/** Whether the event's pointer lies within the element's box, edges included. */
const within = (element: Element, event: { clientX: number; clientY: number }) => {
  const rect = element.getBoundingClientRect();
  const { clientX: x, clientY: y } = event;
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
};

export function CompanionBar({ controller, companion = false, onClose }: CompanionBarProps) {
  const shell = useShell();
  const snapshot: BarSnapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const { state, settings } = snapshot;
  const [settingsOpen, setSettingsOpen] = useState(false);
  // The count of native drops when the drag came over: a native drop since then ends the highlight.
  const [dragOverAt, setDragOverAt] = useState<number | null>(null);
  const dragOver = dragOverAt === snapshot.nativeDrops;
  // Enters less leaves of the drag under way, counted from the native drop count it began at:
  // WebKitGTK names no element entered when the pointer moves onto a child, so a leave alone does
  // not tell whether the drag left the box.
  const dragDepth = useRef({ depth: 0, since: 0 });
  const box = useRef<HTMLDivElement>(null);

  // Upkeep reads the setting at each pass, so it follows changes without a restart.
  const alwaysOnTop = useRef(settings.alwaysOnTop);
  alwaysOnTop.current = settings.alwaysOnTop;
  useEffect(
    () => startBarUpkeep(shell, box.current, () => alwaysOnTop.current),
    // A new run each time the panel opens or closes: the window changes height.
    [shell, settingsOpen],
  );

  // A click on the bar leaves the keyboard with the window the person is in, where the copy for
  // reading and the typing go. The settings panel's fields take typing: the bar takes the focus
  // while the panel is open.
  useEffect(() => {
    if (shell.present) shell.window.setFocusable(settingsOpen).catch(() => {});
  }, [shell, settingsOpen]);

  // A long text shows a new stretch for each chunk, starting at the chunk: back to the top.
  const sourceBox = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (sourceBox.current) sourceBox.current.scrollTop = 0;
  }, [snapshot.readingSource]);

  const recording = state === 'recording';
  const showLive = settings.showTextUnderBar && recording;
  const showSource = settings.showTextUnderBar && state === 'response' && snapshot.readingSource !== '';
  const heights = recording ? levelHeights(snapshot.micLevel) : undefined;
  const addName = `Add ${settings.addSeconds} seconds`;
  const continuous = settings.continuousListening;

  const drag = (event: MouseEvent<HTMLElement>) => {
    if (!shell.present || (event.target as Element).closest('button')) return;
    shell.window.startDragging().catch(() => {});
  };
  const dragEnter = (event: DragEvent) => {
    // Taken over, or the web view would open the dropped file itself.
    event.preventDefault();
    // A native drop ended the last drag without a leave or a drop in the page.
    if (dragDepth.current.since !== snapshot.nativeDrops) dragDepth.current = { depth: 0, since: snapshot.nativeDrops };
    const drag = dragDepth.current;
    if (event.type === 'dragover') {
      event.dataTransfer.dropEffect = 'copy';
      drag.depth = Math.max(drag.depth, 1);
    } else {
      drag.depth += 1;
    }
    setDragOverAt(snapshot.nativeDrops);
  };
  const endDrag = () => {
    dragDepth.current.depth = 0;
    setDragOverAt(null);
  };
  const dragLeave = (event: DragEvent<HTMLDivElement>) => {
    const drag = dragDepth.current;
    drag.depth = Math.max(0, drag.depth - 1);
    const to = event.relatedTarget as Node | null;
    // Moving onto a child of the box is no leaving. Where the web view does not name the element
    // entered, the drag stays while enters outnumber leaves and the pointer is within the box.
    const stays =
      to !== null ? event.currentTarget.contains(to) : drag.depth > 0 && within(event.currentTarget, event);
    if (!stays) endDrag();
  };
  const drop = (event: DragEvent) => {
    event.preventDefault();
    endDrag();
    controller.handleDrop(event.dataTransfer);
  };

  return (
    <div
      ref={box}
      className={classes('voice-shell', dragOver && 'is-drag-over')}
      onDragEnter={dragEnter}
      onDragOver={dragEnter}
      onDragLeave={dragLeave}
      onDrop={drop}
    >
      <main
        className={classes(
          'voice-floater',
          companion && 'companion',
          recording && 'is-listening',
          state === 'response' && 'is-reading',
          dragOver && 'is-drag-over',
        )}
        title={dragOver ? 'Drop text here to read it aloud' : snapshot.statusText}
        data-parlowick-drag-region=""
        onMouseDown={drag}
      >
        <button
          type="button"
          className={classes('icon-control', 'main-mic', ringClass(state, snapshot.engineReady))}
          aria-label="Talk"
          title={snapshot.statusText}
          disabled={!(snapshot.engineReady && (state === 'idle' || state === 'response'))}
          onClick={() => controller.startDictation()}
        />
        <button
          type="button"
          className="icon-control"
          aria-label={addName}
          title={addName}
          disabled={!recording}
          onClick={() => controller.addTime()}
        >
          ＋
        </button>
        <span
          className={classes('voice-wave', recording && snapshot.micLevel <= 3 && 'no-mic-sound')}
          role="img"
          aria-label={recording ? `Microphone level ${snapshot.micLevel}` : 'Voice waveform'}
        >
          {LEVEL_BASES.map((_, index) => (
            <i key={index} style={heights ? { height: `${heights[index]}px` } : undefined} />
          ))}
        </span>
        <span className="countdown-display">{`${snapshot.countdownSeconds.toFixed(1)}s`}</span>
        <button
          type="button"
          className="icon-control send-control"
          aria-label="Insert now"
          title={
            continuous ? "Insert what I've said now (keeps listening)" : "Insert what I've said now and stop listening"
          }
          disabled={!recording}
          onClick={() => controller.insertNow()}
        >
          ➤
        </button>
        <button
          type="button"
          className="icon-control"
          aria-label={snapshot.isReading ? 'Pause reading' : 'Read'}
          title={snapshot.isReading ? 'Pause' : 'Play'}
          disabled={state !== 'response'}
          onClick={() => controller.toggleReading()}
        >
          {snapshot.isReading ? 'Ⅱ' : '▶'}
        </button>
        <button
          type="button"
          className={classes('icon-control', 'continuous-control', continuous ? 'is-on' : 'is-off')}
          aria-pressed={continuous}
          aria-label={`Continuous listening ${continuous ? 'on' : 'off'}`}
          title={continuous ? CONTINUOUS_ON : CONTINUOUS_OFF}
          onClick={() => controller.toggleContinuous()}
        >
          {continuous ? '∞' : '1'}
        </button>
        <button
          type="button"
          className="icon-control read-control"
          aria-label="Read the highlighted selection aloud"
          title="Read your highlighted selection aloud (or drag text onto the bar)"
          onClick={() => controller.readSelection()}
        >
          🔊
        </button>
        <button
          type="button"
          className={classes('icon-control', settingsOpen && 'is-open')}
          aria-label="Settings"
          aria-expanded={settingsOpen}
          title="Settings"
          onClick={() => setSettingsOpen((open) => !open)}
        >
          ⚙
        </button>
        {companion && (
          <button
            type="button"
            className="icon-control close-control"
            aria-label="Close"
            title="Close Parlowick"
            onClick={onClose}
          >
            ✕
          </button>
        )}
        <button
          type="button"
          className="icon-control stop-control"
          aria-label="Stop everything"
          title="Stop everything"
          disabled={state === 'idle'}
          onClick={() => controller.stopEverything()}
        >
          ■
        </button>
      </main>
      {showLive && (
        <div className={classes('live-text', snapshot.liveWords === '' && 'placeholder')} title="What the microphone is hearing">
          {snapshot.liveWords || "Listening… speak and I'll show the words here"}
        </div>
      )}
      {showSource && (
        <div ref={sourceBox} className="reading-source" title="The exact text being read aloud">
          {`🔊 ${snapshot.readingSource}`}
        </div>
      )}
      {settingsOpen && (
        <SettingsPanel
          settings={settings}
          statusText={snapshot.statusText}
          saveSettings={(next) => controller.saveSettings(next)}
          onDone={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
