import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { advance, barHarness } from '../bar/barTesting';
import type { BarState } from '../bar/types';
import type { DroppedData } from '../reading/documents';
import { MORE_MARK, SOURCE_BOX_LIMIT } from '../reading/source';
import { ShellProvider, createShell, type Shell } from '../shell';
import { createMockShell } from '../testing/mockBridge';
import { createStubController, type StubSnapshotChange } from '../testing/stubController';
import { CompanionBar } from './CompanionBar';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

function show(change: StubSnapshotChange = {}, shell: Shell = createShell(undefined), onClose = () => {}) {
  const controller = createStubController(change);
  const view = render(
    <StrictMode>
      <ShellProvider shell={shell}>
        <CompanionBar controller={controller} companion onClose={onClose} />
      </ShellProvider>
    </StrictMode>,
  );
  return { controller, view };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const floater = () => document.querySelector('.voice-floater') as HTMLElement;
const bars = () => [...document.querySelectorAll('.voice-wave i')].map((bar) => (bar as HTMLElement).style.height);

const CONTROLS = ['Talk', /^Add/, 'Insert now', /^(Read|Pause reading)$/, /^Continuous/, /^Read the/, 'Settings', 'Close', 'Stop everything'];

describe('controls by bar state', () => {
  // Enabled flags in the order of CONTROLS.
  it.each<[BarState, boolean, string, boolean[]]>([
    ['idle', true, 'mic-ready', [true, false, false, false, true, true, true, true, false]],
    ['idle', false, 'mic-not-ready', [false, false, false, false, true, true, true, true, false]],
    ['starting', true, 'mic-not-ready', [false, false, false, false, true, true, true, true, true]],
    ['recording', true, 'mic-listening', [false, true, true, false, true, true, true, true, true]],
    ['recording', false, 'mic-listening', [false, true, true, false, true, true, true, true, true]],
    ['typing', true, 'mic-not-ready', [false, false, false, false, true, true, true, true, true]],
    ['response', true, 'mic-ready', [true, false, false, true, true, true, true, true, true]],
    ['response', false, 'mic-not-ready', [false, false, false, true, true, true, true, true, true]],
  ])('%s with engineReady %s: ring %s', (state, engineReady, ring, enabled) => {
    show({ state, engineReady });
    expect(CONTROLS.map((name) => !button(name).disabled)).toEqual(enabled);
    const talk = button('Talk');
    expect(talk.className).toBe(`icon-control main-mic ${ring}`);
    expect(floater().classList.contains('is-listening')).toBe(state === 'recording');
    expect(floater().classList.contains('is-reading')).toBe(state === 'response');
  });

  it('forwards each click to the controller', () => {
    const { controller } = show({ state: 'response' });
    fireEvent.click(button('Talk'));
    fireEvent.click(button('Read'));
    fireEvent.click(button(/^Continuous/));
    fireEvent.click(button(/^Read the/));
    fireEvent.click(button('Stop everything'));
    act(() => controller.set({ state: 'recording' }));
    fireEvent.click(button(/^Add/));
    fireEvent.click(button('Insert now'));
    expect(controller.calls.map((call) => call.method)).toEqual([
      'startDictation',
      'toggleReading',
      'toggleContinuous',
      'readSelection',
      'stopEverything',
      'addTime',
      'insertNow',
    ]);
    // ■ stops without a text.
    expect(controller.calls[4].args).toEqual([]);
  });
});

describe('level bars and countdown', () => {
  it.each([
    [0, ['3px', '3px', '5px', '6px', '5px', '3px', '3px']],
    [45, ['10px', '14px', '23px', '30px', '23px', '14px', '10px']],
    [90, ['10px', '14px', '23px', '30px', '23px', '14px', '10px']],
    // f = 0.25 + 0.5: 6, 8.25, 13.5, 18, ... with halves rounded up.
    [22.5, ['6px', '8px', '14px', '18px', '14px', '8px', '6px']],
  ])('level %s while recording', (micLevel, heights) => {
    show({ state: 'recording', micLevel });
    expect(bars()).toEqual(heights);
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe(`Microphone level ${micLevel}`);
  });

  it('sets no heights outside recording, and marks a silent microphone', () => {
    const { controller } = show({ state: 'idle', micLevel: 40 });
    expect(bars()).toEqual(Array(7).fill(''));
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('Voice waveform');
    act(() => controller.set({ state: 'recording', micLevel: 3 }));
    expect(document.querySelector('.voice-wave')!.className).toBe('voice-wave no-mic-sound');
    act(() => controller.set({ micLevel: 4 }));
    expect(document.querySelector('.voice-wave')!.className).toBe('voice-wave');
  });

  it.each([
    [2, '2.0s'],
    [1.25, '1.3s'],
    [0, '0.0s'],
  ])('countdown %s shows %s', (countdownSeconds, text) => {
    show({ countdownSeconds });
    expect(document.querySelector('.countdown-display')!.textContent).toBe(text);
  });
});

describe('names and tooltips', () => {
  it('follow the settings and the status line', () => {
    const { controller } = show({ statusText: 'Ready to listen' });
    expect(floater().title).toBe('Ready to listen');
    expect(button('Talk').title).toBe('Ready to listen');
    expect(button('Add 5 seconds').title).toBe('Add 5 seconds');
    const continuous = button('Continuous listening on');
    expect(continuous.textContent).toBe('∞');
    expect(continuous.getAttribute('aria-pressed')).toBe('true');
    expect(continuous.className).toContain('is-on');
    expect(continuous.title).toMatch(/^Continuous listening: ON — after each pause/);
    expect(button('Insert now').title).toBe("Insert what I've said now (keeps listening)");

    act(() => controller.set({ statusText: 'Listening', settings: { addSeconds: 8, continuousListening: false } }));
    expect(button('Talk').title).toBe('Listening');
    expect(button('Add 8 seconds').title).toBe('Add 8 seconds');
    const off = button('Continuous listening off');
    expect([off.textContent, off.getAttribute('aria-pressed'), off.className]).toEqual([
      '1',
      'false',
      'icon-control continuous-control is-off',
    ]);
    expect(off.title).toBe(
      'Continuous listening: OFF (one-shot) — talk once, your words go in, then I stop listening. Click to switch on.',
    );
    expect(button('Insert now').title).toBe("Insert what I've said now and stop listening");
  });

  it('show play or pause by reading', () => {
    const { controller } = show({ state: 'response' });
    expect([button('Read').textContent, button('Read').title]).toEqual(['▶', 'Play']);
    act(() => controller.set({ isReading: true }));
    expect([button('Pause reading').textContent, button('Pause reading').title]).toEqual(['Ⅱ', 'Pause']);
  });

  it('give every control a name and a tooltip', () => {
    show();
    for (const control of screen.getAllByRole('button')) {
      expect(control.getAttribute('aria-label')).toBeTruthy();
      expect(control.title).toBeTruthy();
    }
  });
});

describe('boxes under the bar', () => {
  it.each<[boolean, BarState, string, string, string[]]>([
    [false, 'recording', 'hello', 'Some text', []],
    [false, 'response', '', 'Some text', []],
    [true, 'idle', 'hello', 'Some text', []],
    [true, 'recording', '', 'Some text', ["live-text placeholder|Listening… speak and I'll show the words here"]],
    [true, 'recording', 'two  words\nhere', '', ['live-text|two  words\nhere']],
    [true, 'response', 'x', 'Some text', ['reading-source|🔊 Some text']],
    [true, 'response', 'x', '', []],
    [true, 'typing', 'x', 'Some text', []],
  ])('showTextUnderBar %s in %s', (showTextUnderBar, state, liveWords, readingSource, boxes) => {
    show({ state, liveWords, readingSource, settings: { showTextUnderBar } });
    const shown = [...document.querySelectorAll('.live-text, .reading-source')].map(
      (box) => `${box.className}|${box.textContent}`,
    );
    expect(shown).toEqual(boxes);
  });
});

describe('the reading-source box of a huge text', () => {
  /** Numbered paragraphs, each ending in a period, up to `length` code units. */
  function hugeText(length: number) {
    const paragraphs: string[] = [];
    let total = 0;
    for (let i = 0; total < length; i++) {
      const paragraph = `Paragraph ${i} tells of item ${i} and of its ${i % 7} parts, one by one.`;
      paragraphs.push(paragraph);
      total += paragraph.length + 2;
    }
    return paragraphs.join('\n\n');
  }

  it('renders a bounded stretch from the part being read, marked where text is left out', async () => {
    vi.useFakeTimers();
    const { bar, player } = barHarness({ settings: { showTextUnderBar: true } });
    const text = hugeText(20 * 1024 * 1024);
    const drop: DroppedData = { files: [], getData: (format) => (format === 'text/plain' ? text : '') };
    render(
      <ShellProvider shell={createShell(undefined)}>
        <CompanionBar controller={bar} />
      </ShellProvider>,
    );
    await act(async () => {
      bar.start();
      bar.handleDrop(drop);
      await advance(150);
    });
    const shown = () => document.querySelector('.reading-source')?.textContent ?? '';
    // The icon, the stretch and a mark on each side at most.
    const bound = '🔊 '.length + SOURCE_BOX_LIMIT + 2 * MORE_MARK.length;
    expect(shown().length).toBeLessThanOrEqual(bound);
    expect(shown().startsWith(`🔊 ${text.slice(0, 100)}`)).toBe(true);
    expect(shown().endsWith(MORE_MARK)).toBe(true);

    for (let part = 0; part < 50; part++) act(() => player.last().done());
    const chunk = player.last().text;
    expect(chunk.startsWith('Paragraph 0 ')).toBe(false);
    expect(shown().length).toBeLessThanOrEqual(bound);
    expect(shown().replace(/\s+/g, ' ').startsWith(`🔊 ${MORE_MARK}${chunk}`)).toBe(true);
    expect(shown().endsWith(MORE_MARK)).toBe(true);
  });
});

describe('the settings control', () => {
  it('opens and closes the panel under the bar', () => {
    show();
    const gear = button('Settings');
    expect(document.querySelector('.settings-panel')).toBeNull();
    fireEvent.click(gear);
    expect(gear.className).toBe('icon-control is-open');
    expect(gear.getAttribute('aria-expanded')).toBe('true');
    expect(document.querySelector('.voice-shell > .settings-panel')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(document.querySelector('.settings-panel')).toBeNull();
    expect(gear.className).toBe('icon-control');
  });
});

describe('window', () => {
  const passOps = [
    'plugin:window|unmaximize',
    'plugin:window|set_decorations',
    'plugin:window|set_shadow',
    'plugin:window|set_resizable',
    'plugin:window|scale_factor',
    'plugin:window|set_always_on_top',
    'plugin:window|set_visible_on_all_workspaces',
  ];

  it('runs 21 upkeep passes within 6 s, then none until the panel opens or closes', async () => {
    vi.useFakeTimers();
    const { shell, bridge } = createMockShell();
    const { controller, view } = show({}, shell);
    const passes = () => bridge.calls.filter((call) => call.name === 'plugin:window|unmaximize').length;
    expect(localStorage.getItem('hollow-tide-companion-active')).toBe('true');
    // Strict mode mounts twice; the first run is stopped before any timed pass.
    expect(passes()).toBe(2);
    expect(bridge.calls.slice(0, 7).map((call) => call.name)).toEqual(passOps);
    expect(bridge.calls.slice(0, 7).map((call) => call.args)).toEqual([
      undefined,
      { value: false },
      { value: false },
      { value: true },
      undefined,
      { value: true },
      { value: true },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(passes()).toBe(22);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(passes()).toBe(22);

    // The setting is read anew at each pass.
    act(() => controller.set({ settings: { alwaysOnTop: false } }));
    fireEvent.click(button('Settings'));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(passes()).toBe(22 + 21);
    const topmost = bridge.calls.filter((call) => call.name === 'plugin:window|set_always_on_top');
    expect(topmost.at(-1)!.args).toEqual({ value: false });

    fireEvent.click(button('Settings'));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(passes()).toBe(22 + 42);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(passes()).toBe(22 + 42);
  });

  it('takes the keyboard focus on a click only while the settings panel is open', () => {
    const { shell, bridge } = createMockShell();
    show({}, shell);
    const focusable = () =>
      bridge.calls.filter((call) => call.name === 'plugin:window|set_focusable').map((call) => call.args);
    // Strict mode mounts twice.
    expect(focusable()).toEqual([{ value: false }, { value: false }]);
    fireEvent.click(button('Settings'));
    expect(focusable().at(-1)).toEqual({ value: true });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(focusable().at(-1)).toEqual({ value: false });
    expect(focusable()).toHaveLength(4);
  });

  it('stops the passes when torn down', async () => {
    vi.useFakeTimers();
    const { shell, bridge } = createMockShell();
    const { view } = show({}, shell);
    await act(() => vi.advanceTimersByTimeAsync(900));
    view.unmount();
    const before = bridge.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(bridge.calls.length).toBe(before);
  });

  it('fits the window to the outer box', async () => {
    const { shell, bridge } = createMockShell({ unchecked: { 'plugin:window|scale_factor': () => 2 } });
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('voice-shell') ? new DOMRect(0, 0, 446, 52) : new DOMRect();
    });
    vi.stubGlobal('devicePixelRatio', 1.5);
    show({}, shell);
    await act(async () => {});
    rect.mockRestore();
    vi.unstubAllGlobals();
    expect(bridge.calls.find((call) => call.name === 'plugin:window|set_size')?.args).toEqual({ width: 335, height: 39 });
  });

  it('drags from the bar but not from its buttons, and closes through the given action', () => {
    const { shell, bridge } = createMockShell();
    const onClose = vi.fn();
    show({}, shell, onClose);
    const drags = () => bridge.calls.filter((call) => call.name === 'plugin:window|start_dragging').length;
    fireEvent.mouseDown(button('Settings'));
    fireEvent.mouseDown(button('Talk'));
    expect(drags()).toBe(0);
    fireEvent.mouseDown(document.querySelector('.voice-wave i')!);
    fireEvent.mouseDown(document.querySelector('.countdown-display')!, { button: 2 });
    fireEvent.mouseDown(floater());
    expect(drags()).toBe(3);
    expect(floater().hasAttribute('data-parlowick-drag-region')).toBe(true);
    fireEvent.click(button('Close'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('does no window work without the shell', () => {
    show();
    fireEvent.mouseDown(floater());
    expect(localStorage.getItem('hollow-tide-companion-active')).toBe('true');
  });

  it('shows a drag of text over the box', () => {
    show({ statusText: 'Ready' });
    const box = document.querySelector('.voice-shell')!;
    fireEvent.dragEnter(box);
    expect(box.className).toBe('voice-shell is-drag-over');
    expect(floater().classList.contains('is-drag-over')).toBe(true);
    expect(floater().title).toBe('Drop text here to read it aloud');
    // jsdom's drag events carry no related target; a mouse event of the same type does.
    const leave = (to: Element) => fireEvent(box, new MouseEvent('dragleave', { bubbles: true, relatedTarget: to }));
    leave(floater());
    expect(box.className).toBe('voice-shell is-drag-over');
    leave(document.body);
    expect(box.className).toBe('voice-shell');
    expect(floater().title).toBe('Ready');
  });

  describe('where the web view names no element entered on a leave (WebKitGTK)', () => {
    // Drag events as WebKitGTK sends them: a leave never names the element entered.
    const fire = (target: Element, type: string, clientX = 0, clientY = 0) =>
      fireEvent(
        target,
        new MouseEvent(type, { bubbles: true, cancelable: true, relatedTarget: null, clientX, clientY }),
      );
    const setup = () => {
      const shown = show({ statusText: 'Ready' });
      const box = document.querySelector('.voice-shell')!;
      // The box on the page, and a child of the bar inside it.
      box.getBoundingClientRect = () => new DOMRect(0, 0, 446, 52);
      const child = document.querySelector('.countdown-display')!;
      const outlined = () => box.classList.contains('is-drag-over') && floater().classList.contains('is-drag-over');
      // Into the box at its edge, on to the child, as the leave of the box names nothing.
      const enterOverChild = () => {
        fire(box, 'dragenter', 1, 26);
        fire(child, 'dragenter', 180, 26);
        fire(box, 'dragleave', 180, 26);
      };
      return { ...shown, box, child, outlined, enterOverChild };
    };

    it('keeps the highlight and the hint while the pointer rests over a child', () => {
      const { outlined, enterOverChild, child, box } = setup();
      enterOverChild();
      expect(outlined()).toBe(true);
      expect(floater().title).toBe('Drop text here to read it aloud');
      // Back to the box, then to a button, with leaves that name nothing.
      const button = screen.getByRole('button', { name: 'Settings' });
      fire(box, 'dragenter', 5, 26);
      fire(child, 'dragleave', 5, 26);
      fire(button, 'dragenter', 300, 26);
      fire(box, 'dragleave', 300, 26);
      expect(outlined()).toBe(true);
      expect(floater().title).toBe('Drop text here to read it aloud');
    });

    it.each([
      ['the last leave, the pointer still over the child (the drag cancelled or gone out of the window)', 180, 26],
      ['the last leave, the pointer outside the box', 600, 26],
    ])('ends the highlight with %s', (_, x, y) => {
      const { outlined, enterOverChild, child } = setup();
      enterOverChild();
      fire(child, 'dragleave', x, y);
      expect(outlined()).toBe(false);
      expect(floater().title).toBe('Ready');
    });

    it('ends the highlight when a leave has the pointer outside the box, whatever the count', () => {
      const { outlined, box, child } = setup();
      // A second enter without its leave: the count alone would keep the highlight.
      fire(box, 'dragenter', 1, 26);
      fire(child, 'dragenter', 180, 26);
      fire(child, 'dragleave', 600, 70);
      expect(outlined()).toBe(false);
    });

    it('ends the highlight with a drop over the child, and counts the next drag afresh', () => {
      const { outlined, enterOverChild, child, controller } = setup();
      enterOverChild();
      const dataTransfer = { dropEffect: 'none', files: [], getData: () => 'dropped words' };
      fireEvent.drop(child, { dataTransfer });
      expect(outlined()).toBe(false);
      expect(controller.calls).toEqual([{ method: 'handleDrop', args: [dataTransfer] }]);
      enterOverChild();
      expect(outlined()).toBe(true);
      fire(child, 'dragleave', 180, 26);
      expect(outlined()).toBe(false);
    });

    it('ends the highlight with a native drop, and counts the next drag afresh', () => {
      const { outlined, enterOverChild, child, controller } = setup();
      enterOverChild();
      act(() => controller.set({ nativeDrops: 1 }));
      expect(outlined()).toBe(false);
      expect(floater().title).toBe('Ready');
      enterOverChild();
      expect(outlined()).toBe(true);
      fire(child, 'dragleave', 180, 26);
      expect(outlined()).toBe(false);
    });
  });

  it('takes drops over from the web view and hands their data to the controller', () => {
    const { controller } = show();
    const box = document.querySelector('.voice-shell')!;
    const dataTransfer = { dropEffect: 'none', files: [], getData: () => 'dropped words' };
    expect(fireEvent.dragOver(box, { dataTransfer })).toBe(false);
    expect(dataTransfer.dropEffect).toBe('copy');
    expect(box.className).toBe('voice-shell is-drag-over');
    expect(fireEvent.drop(box, { dataTransfer })).toBe(false);
    expect(box.className).toBe('voice-shell');
    expect(controller.calls).toEqual([{ method: 'handleDrop', args: [dataTransfer] }]);
  });

  it('ends the drag highlight when the window delivers the drop itself', () => {
    const { controller } = show({ statusText: 'Reading notes.md' });
    const box = document.querySelector('.voice-shell')!;
    fireEvent.dragEnter(box);
    expect(box.className).toBe('voice-shell is-drag-over');
    act(() => controller.set({ nativeDrops: 1 }));
    expect(box.className).toBe('voice-shell');
    expect(floater().title).toBe('Reading notes.md');
    // The next drag shows again.
    fireEvent.dragEnter(box);
    expect(box.className).toBe('voice-shell is-drag-over');
  });
});
