import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CompanionSettings } from '../bar/types';
import { ShellProvider, createShell, type Shell } from '../shell';
import { createMockShell, flushPromises } from '../testing/mockBridge';
import { usePlatform } from '../testing/platform';
import { STUB_SETTINGS } from '../testing/stubController';
import { SettingsPanel } from './SettingsPanel';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function show(shell: Shell = createShell(undefined), settings: Partial<CompanionSettings> = {}) {
  const saved: CompanionSettings[] = [];
  const onDone = vi.fn();
  const record = { ...STUB_SETTINGS, ...settings };
  const view = render(
    <ShellProvider shell={shell}>
      <SettingsPanel settings={record} statusText="Ready" saveSettings={(next) => saved.push(next)} onDone={onDone} />
    </ShellProvider>,
  );
  return { saved, onDone, record, view };
}

const rowOf = (text: string) => {
  const row = [...document.querySelectorAll('.setting-row')].find((element) => element.textContent?.includes(text));
  if (!row) throw new Error(`no row "${text}"`);
  return row as HTMLElement;
};
const control = (text: string) => rowOf(text).querySelector('input, select') as HTMLInputElement;

describe('rows', () => {
  it('show their labels and hints in order, with the status line first', () => {
    show();
    const panel = document.querySelector('section.settings-panel')!;
    const status = panel.firstElementChild as HTMLElement;
    expect([status.className, status.textContent, status.title]).toEqual(['settings-status', 'Ready', 'Ready']);
    const texts = [...panel.querySelectorAll('.setting-row small')].map((hint) => hint.textContent);
    expect(texts).toEqual([
      ' — offline Piper',
      ' — 0 = never; dictation stays on until you Stop',
      ' — silence between paragraphs when reading',
      ' — stay above every window, incl. games',
      ' — start/stop dictation anywhere',
      ' — reads the highlighted text',
      ' - same as the ∞/1 button on the bar',
      ' - live words / text being read; makes the bar taller while shown',
      ' — sends the message in chat apps',
      ' — Claude desktop app incl. Dispatch; only new replies, while the bar is idle',
      ' — keep off if you use speakers',
      ' — asks brindlefox.com for the latest version number at start; nothing else is sent',
    ]);
    expect([...panel.querySelectorAll('.settings-group')].map((group) => group.textContent)).toEqual([
      'Global hotkeys — work from any app',
      'Updates',
    ]);
    expect(panel.querySelector('.settings-hint')!.textContent).toBe(
      'Tip: a function key (F8) or a combo (Ctrl+Shift+Space) avoids clashing with normal typing.',
    );
    expect(rowOf('Reading speed').textContent).toBe('Reading speed1.0×');
    expect(rowOf('Pause before').textContent).toBe('Pause before inserting a chunkseconds');
    expect(rowOf('Paragraph pause').lastElementChild!.textContent).toBe('ms');
    // Every field and button has a tooltip.
    for (const element of panel.querySelectorAll('input[type="number"], input[type="range"], select, button')) {
      expect((element as HTMLElement).title).toBeTruthy();
    }
  });

  it('on Linux leave out reading Claude replies, which takes the Windows program, even when it is on', () => {
    const hints = () => [...document.querySelectorAll('.setting-row small')].map((hint) => hint.textContent);
    show(undefined, { readClaudeReplies: true });
    const windows = hints();
    cleanup();
    usePlatform('linux');
    show(undefined, { readClaudeReplies: true });
    expect(document.body.textContent).not.toContain('Claude');
    expect(hints()).toEqual(windows.filter((hint) => !hint?.includes('Claude')));
    expect(hints()).toHaveLength(windows.length - 1);
  });

  it.each<[string, string, keyof CompanionSettings, unknown]>([
    ['Pause before', '0', 'silenceSeconds', 2],
    ['Pause before', '0.5', 'silenceSeconds', 1],
    ['Pause before', '11', 'silenceSeconds', 10],
    ['Auto-stop', '500', 'autoStopSeconds', 500],
    ['Auto-stop', '-5', 'autoStopSeconds', 0],
    ['Paragraph pause', '12.6', 'paragraphPauseMs', 13],
    ['Paragraph pause', '2001', 'paragraphPauseMs', 2000],
    ['Reading speed', '1.3', 'speechRate', 1.3],
    ['Talk key behaviour', 'toggle', 'talkHotkeyMode', 'toggle'],
  ])('%s entry %j saves %s = %j', (row, entry, key, value) => {
    const { saved, record } = show();
    fireEvent.change(control(row), { target: { value: entry } });
    expect(saved).toEqual([{ ...record, [key]: value }]);
  });

  it.each<[string, keyof CompanionSettings]>([
    ['Always on top', 'alwaysOnTop'],
    ['Continuous listening', 'continuousListening'],
    ['Show words under the bar', 'showTextUnderBar'],
    ['Press Enter after typing', 'pressEnterAfterTyping'],
    ['Read new Claude replies aloud', 'readClaudeReplies'],
    ['Listen again after reading', 'listenAfterReading'],
    ['Check for updates automatically', 'checkUpdatesAutomatically'],
  ])('checkbox %s flips %s, also from its label text', (text, key) => {
    const { saved, record } = show();
    const box = control(text);
    expect(box.type).toBe('checkbox');
    expect(box.checked).toBe(record[key]);
    fireEvent.click(rowOf(text).querySelector('span')!);
    expect(saved).toEqual([{ ...record, [key]: !record[key] }]);
  });

  it('uses a stored value as it is until it is edited', () => {
    show(undefined, { silenceSeconds: 30 });
    expect(control('Pause before').value).toBe('30');
  });

  it('closes with Done', () => {
    const { onDone } = show();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

describe('number fields', () => {
  /** The panel over a record that takes its saves, as the bar does. */
  function showLive(settings: Partial<CompanionSettings> = {}) {
    const stored: CompanionSettings[] = [];
    function Live() {
      const [record, setRecord] = useState<CompanionSettings>({ ...STUB_SETTINGS, ...settings });
      const save = (next: CompanionSettings) => {
        stored.push(next);
        setRecord(next);
      };
      return <SettingsPanel settings={record} statusText="Ready" saveSettings={save} onDone={() => {}} />;
    }
    render(
      <ShellProvider shell={createShell(undefined)}>
        <Live />
      </ShellProvider>,
    );
    return stored;
  }

  // Each step is the field's text after one key; `shown` is the text after the field loses focus.
  it.each<[string, keyof CompanionSettings, Partial<CompanionSettings>, string[], number[], string]>([
    ['Pause before', 'silenceSeconds', { silenceSeconds: 2 }, ['', '3'], [3], '3'],
    ['Pause before', 'silenceSeconds', { silenceSeconds: 2 }, ['', '1', '1.', '1.5'], [1, 1.5], '1.5'],
    ['Pause before', 'silenceSeconds', { silenceSeconds: 4 }, ['', '-', '.', '.5'], [1], '1'],
    ['Pause before', 'silenceSeconds', { silenceSeconds: 2 }, ['', '1', '12'], [1, 10], '10'],
    ['Pause before', 'silenceSeconds', { silenceSeconds: 2 }, ['', '0'], [2], '2'],
    ['Pause before', 'silenceSeconds', { silenceSeconds: 7 }, [''], [], '7'],
    ['Auto-stop', 'autoStopSeconds', { autoStopSeconds: 0 }, ['030'], [30], '30'],
    ['Auto-stop', 'autoStopSeconds', { autoStopSeconds: 0 }, ['05', '050', '0500'], [5, 50, 500], '500'],
    ['Auto-stop', 'autoStopSeconds', { autoStopSeconds: 10 }, ['', '-', '-5'], [0], '0'],
    ['Auto-stop', 'autoStopSeconds', { autoStopSeconds: 10 }, [''], [], '10'],
    ['Paragraph pause', 'paragraphPauseMs', { paragraphPauseMs: 350 }, ['3500', '0500'], [2000, 500], '500'],
    ['Paragraph pause', 'paragraphPauseMs', { paragraphPauseMs: 350 }, ['', '1', '12', '12.', '12.6'], [1, 12, 13], '13'],
    ['Paragraph pause', 'paragraphPauseMs', { paragraphPauseMs: 350 }, ['', '-', '-1'], [0], '0'],
    ['Paragraph pause', 'paragraphPauseMs', { paragraphPauseMs: 350 }, [''], [], '350'],
  ])('%s field (%s) from %j, typing %j, stores %j and shows %j after blur', (row, key, settings, steps, values, shown) => {
    const stored = showLive(settings);
    const field = control(row);
    fireEvent.focus(field);
    for (const text of steps) {
      fireEvent.change(field, { target: { value: text } });
      // What was typed stays while the field has the focus; a half-typed number reads as empty,
      // as browsers report it.
      expect(field.value).toBe(/^-?(\d+(\.\d+)?|\.\d+)$/.test(text) ? text : '');
    }
    expect(stored.map((record) => record[key])).toEqual(values);
    fireEvent.blur(field);
    expect(field.value).toBe(shown);
    expect(stored.at(-1) ?? { ...STUB_SETTINGS, ...settings }).toEqual({ ...STUB_SETTINGS, ...settings, [key]: Number(shown) });
  });
});

describe('voice', () => {
  const options = () => [...control('Voice').querySelectorAll('option')].map((option) => option.textContent);

  it('holds only the current voice when the list cannot be had, and stores a choice', async () => {
    localStorage.setItem('vzk-voice-model', 'en_US-ryan-high.onnx');
    const { shell, bridge } = createMockShell();
    show(shell);
    await act(flushPromises);
    expect(bridge.calls.map((call) => call.name)).toContain('installed_piper_voices');
    expect(options()).toEqual(['Ryan (American)']);
  });

  it('offers the answered list, or the catalogue for an empty one', async () => {
    const { shell, bridge } = createMockShell({ commands: { installed_piper_voices: () => ['en_GB-alba-medium.onnx', 'my-voice.onnx'] } });
    const { view } = show(shell);
    await act(flushPromises);
    expect(options()).toEqual(['Alba (Scottish)', 'my-voice']);
    fireEvent.change(control('Voice'), { target: { value: 'my-voice.onnx' } });
    expect(localStorage.getItem('vzk-voice-model')).toBe('my-voice.onnx');
    view.unmount();

    bridge.answer('installed_piper_voices', () => []);
    show(shell);
    await act(flushPromises);
    expect(options()).toHaveLength(6);
  });
});

describe('manual update check', () => {
  const button = () => document.querySelector('.update-check') as HTMLButtonElement;
  const result = () => document.querySelector('.update-result')!.textContent;

  it('without the shell says it could not check', () => {
    show();
    fireEvent.click(button());
    expect(result()).toBe("Couldn't check — are you online?");
  });

  it.each([
    [{ kind: 'uptodate', current: '1.2.2', version: '1.2.2', notes: '' }, "You're up to date (v1.2.2)", false],
    [{ kind: 'available', current: '1.2.2', version: '1.3.0', notes: 'x' }, 'Update available: Parlowick 1.3.0', true],
    [{ kind: 'error', current: '1.2.2', version: '', notes: '' }, "Couldn't check — are you online?", false],
  ] as const)('answer %j shows %j', async (answer, text, prompts) => {
    const { shell, bridge } = createMockShell({
      commands: { update_check: () => ({ ...answer }), update_show_prompt: () => null },
    });
    show(shell, { skippedUpdateVersion: '1.3.0' });
    fireEvent.click(button());
    expect([button().disabled, button().textContent]).toEqual([true, 'Checking…']);
    await act(flushPromises);
    expect(result()).toBe(text);
    expect([button().disabled, button().textContent]).toEqual([false, 'Check For Updates']);
    expect(bridge.calls.find((call) => call.name === 'update_check')?.args).toEqual({ manual: true });
    expect(bridge.calls.some((call) => call.name === 'update_show_prompt')).toBe(prompts);
  });

  it('reports a failed prompt after the available text', async () => {
    const { shell } = createMockShell({
      commands: {
        update_check: () => ({ kind: 'available', current: '1.2.2', version: '1.3.0', notes: '' }),
        update_show_prompt: () => Promise.reject('no window'),
      },
    });
    show(shell);
    fireEvent.click(button());
    await act(flushPromises);
    expect(result()).toBe("Couldn't check — are you online?");
    expect(button().disabled).toBe(false);
  });
});

describe('hotkey fields', () => {
  const setButton = (label: string) => rowOf(label).querySelector('.hotkey-set') as HTMLButtonElement;

  it('captures one key with its modifiers, ignoring modifiers alone', () => {
    const { saved, record } = show();
    const talk = setButton('Talk hotkey');
    expect(talk.textContent).toBe('Not set');
    expect(rowOf('Talk hotkey').querySelector('.hotkey-clear')).toBeNull();
    fireEvent.click(talk);
    expect(talk.textContent).toBe('Press a key…');
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    expect(fireEvent.keyDown(talk, { code: 'ShiftLeft', key: 'Shift', shiftKey: true })).toBe(false);
    expect(talk.textContent).toBe('Press a key…');
    fireEvent.keyDown(talk, { code: 'Space', key: ' ', ctrlKey: true, shiftKey: true });
    document.removeEventListener('keydown', seen);
    expect(seen).not.toHaveBeenCalled();
    expect(saved).toEqual([{ ...record, talkHotkey: 'CommandOrControl+Shift+Space' }]);
    expect(talk.textContent).toBe('Not set'); // The stub panel's record does not change.
  });

  it('keeps the old value on Escape and clears with ✕', () => {
    const { saved, record } = show(undefined, { readHotkey: 'F8' });
    const read = setButton('Read-aloud hotkey');
    expect(read.textContent).toBe('F8');
    fireEvent.click(read);
    expect(rowOf('Read-aloud hotkey').querySelector('.hotkey-clear')).toBeNull();
    expect(document.activeElement).toBe(read);
    fireEvent.keyDown(read, { code: 'Escape', key: 'Escape', ctrlKey: true });
    expect(read.textContent).toBe('F8');
    expect(saved).toEqual([]);
    const clear = rowOf('Read-aloud hotkey').querySelector('.hotkey-clear') as HTMLButtonElement;
    expect([clear.textContent, clear.title]).toEqual(['✕', 'Clear']);
    fireEvent.click(clear);
    expect(saved).toEqual([{ ...record, readHotkey: '' }]);
  });

  it('clears with ✕ without capturing, and a press on the row text captures nothing', () => {
    const { saved, record } = show(undefined, { talkHotkey: 'CommandOrControl+A' });
    const talk = setButton('Talk hotkey');
    fireEvent.click(rowOf('Talk hotkey').querySelector('.hotkey-clear')!);
    expect(saved).toEqual([{ ...record, talkHotkey: '' }]);
    fireEvent.click(rowOf('Talk hotkey').querySelector('span')!);
    expect(talk.textContent).toBe('Ctrl+A');
    fireEvent.keyDown(document.activeElement ?? document.body, { code: 'KeyB', key: 'b' });
    fireEvent.keyDown(talk, { code: 'KeyB', key: 'b' });
    expect(saved).toEqual([{ ...record, talkHotkey: '' }]);
  });

  it('gives keys only to the field being captured', () => {
    const { saved, record } = show();
    const talk = setButton('Talk hotkey');
    const read = setButton('Read-aloud hotkey');
    fireEvent.click(talk);
    // Pressing the other field's button moves capturing there.
    fireEvent.pointerDown(read);
    act(() => read.focus());
    fireEvent.click(read);
    expect([talk.textContent, read.textContent]).toEqual(['Not set', 'Press a key…']);
    fireEvent.keyDown(read, { code: 'F9', key: 'F9' });
    expect(saved).toEqual([{ ...record, readHotkey: 'F9' }]);
  });

  it.each([
    ['a press and the focus', true],
    ['the focus alone', false],
  ])('leaves a shortcut typed into another field to that field, after %s moved there', (_how, pointer) => {
    const { saved } = show(undefined, { silenceSeconds: 2 });
    const talk = setButton('Talk hotkey');
    fireEvent.click(talk);
    expect(talk.textContent).toBe('Press a key…');
    const pause = control('Pause before');
    if (pointer) fireEvent.pointerDown(pause);
    act(() => pause.focus());
    expect(talk.textContent).toBe('Not set');
    // Ctrl+A selects the field's text as usual, and "3" is typed over it.
    expect(fireEvent.keyDown(pause, { code: 'KeyA', key: 'a', ctrlKey: true })).toBe(true);
    fireEvent.keyDown(talk, { code: 'KeyB', key: 'b', ctrlKey: true });
    fireEvent.change(pause, { target: { value: '3' } });
    expect(saved.map((next) => [next.talkHotkey, next.silenceSeconds])).toEqual([['', 3]]);
  });

  it.each([
    ['windows', 'CommandOrControl+Shift+Space', 'Ctrl+Shift+Space'],
    ['windows', 'Super+Shift+F23', 'Win+Shift+F23'],
    ['linux', 'Super+Shift+F23', 'Super+Shift+F23'],
    ['linux', 'CommandOrControl+Alt+Num5', 'Ctrl+Alt+Num5'],
  ] as const)('on %s shows %s as %s', (platform, accelerator, shown) => {
    usePlatform(platform);
    show(undefined, { talkHotkey: accelerator });
    expect(setButton('Talk hotkey').textContent).toBe(shown);
    expect(setButton('Talk hotkey').getAttribute('aria-label')).toBe(`Talk hotkey: ${shown}`);
  });

  it('stops capturing when pressed again', () => {
    const { saved } = show();
    const talk = setButton('Talk hotkey');
    fireEvent.click(talk);
    fireEvent.click(talk);
    fireEvent.keyDown(document.body, { code: 'KeyA', key: 'a' });
    expect(talk.textContent).toBe('Not set');
    expect(saved).toEqual([]);
  });
});
