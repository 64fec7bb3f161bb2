import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ShellProvider, createShell, type Shell } from '../shell';
import { createMockShell, flushPromises } from '../testing/mockBridge';
import { ShellCheckView, type ViewKind } from './ShellCheckView';

afterEach(cleanup);

async function show(shell: Shell, kind: ViewKind = shell.label === 'update' ? 'update' : 'main') {
  const view = render(
    <StrictMode>
      <ShellProvider shell={shell}>
        <ShellCheckView kind={kind} />
      </ShellProvider>
    </StrictMode>,
  );
  await act(flushPromises);
  return view;
}

const byId = (id: string) => {
  const element = document.getElementById(id);
  if (!element) throw new Error(`no #${id}`);
  return element;
};

async function invoke(name: string, args = '') {
  fireEvent.change(byId('command-name'), { target: { value: name } });
  fireEvent.change(byId('command-args'), { target: { value: args } });
  fireEvent.click(byId('invoke-button'));
  await waitFor(() => expect(byId('command-result').dataset.state).not.toBe('pending'));
  return byId('command-result');
}

describe('window', () => {
  it.each([
    ['main', 'main'],
    ['update', 'update'],
    ['something-else', 'main'],
  ])('window %s shows the %s view', async (label, view) => {
    await show(createMockShell({ label }).shell);
    expect(byId('shell-check').dataset.view).toBe(view);
    expect(byId('window-label').textContent).toBe(label);
    expect(byId('shell-status').dataset.present).toBe('true');
  });

  it('without the shell says so and offers nothing to press', async () => {
    await show(createShell(undefined));
    expect(byId('shell-check').dataset.view).toBe('main');
    expect(byId('shell-status').dataset.present).toBe('false');
    expect(byId('shell-status').textContent).toContain('not present');
    for (const button of screen.getAllByRole('button')) expect((button as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('commands', () => {
  it('shows a JSON answer, a rejection text and raw bytes', async () => {
    const { shell, bridge } = createMockShell({
      commands: {
        capture_typing_target: () => ({ title: 'Notes', isClaude: false }),
      },
      unchecked: {
        speak: () => {
          throw 'Piper failed: no voice';
        },
        wav: () => Uint8Array.from([82, 73, 70, 70]).buffer,
      },
    });
    await show(shell);

    let result = await invoke('capture_typing_target', '{"hint": 1}');
    expect(result.dataset.state).toBe('resolved');
    expect(result.textContent).toBe('{"title":"Notes","isClaude":false}');
    expect(bridge.calls.at(-1)).toEqual({ name: 'capture_typing_target', args: { hint: 1 } });

    result = await invoke('speak');
    expect(result.dataset.state).toBe('rejected');
    expect(result.textContent).toBe('Piper failed: no voice');

    result = await invoke('wav');
    expect(result.textContent).toBe('ArrayBuffer of 4 bytes');
    expect(result.dataset.state).toBe('resolved');
    expect(result.dataset.bytesLength).toBe('4');
    expect(result.textContent).toBe('ArrayBuffer of 4 bytes');

    result = await invoke('wav', '[1,2]');
    expect(result.dataset.state).toBe('rejected');
    expect(result.textContent).toBe('The arguments must be a JSON object.');
  });

  it('shows a refused window operation', async () => {
    const refusal = 'plugin:window|start_dragging not allowed on window "update"';
    const { shell } = createMockShell({
      label: 'update',
      unchecked: {
        'plugin:window|start_dragging': () => {
          throw refusal;
        },
      },
    });
    await show(shell);
    fireEvent.click(byId('op-start-dragging'));
    await act(flushPromises);
    expect(byId('command-result').dataset.state).toBe('rejected');
    expect(byId('command-result').textContent).toBe(refusal);
  });
});

describe('events', () => {
  it('lists the events of its window, newest first, and added ones', async () => {
    const { shell, bridge } = createMockShell({ label: 'update' });
    const view = await show(shell);
    expect(bridge.listenerCount('update-progress')).toBe(1);
    expect(bridge.listenerCount('update-skip')).toBe(0);

    act(() => {
      bridge.emit('update-progress', 'Downloading the update…');
      bridge.emitUnchecked('shell-check', { n: 1 });
    });
    fireEvent.change(byId('listen-name'), { target: { value: 'custom' } });
    fireEvent.click(byId('listen-button'));
    await act(flushPromises);
    act(() => void bridge.emitUnchecked('custom', 7));

    const items = [...byId('event-list').querySelectorAll('li')].map((li) => [li.dataset.event, li.dataset.payload]);
    expect(items).toEqual([
      ['custom', '7'],
      ['shell-check', '{"n":1}'],
      ['update-progress', '"Downloading the update…"'],
    ]);

    view.unmount();
    expect(bridge.listenerCount()).toBe(0);
  });
});
