import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShellProvider } from '../shell';
import { createMockShell, flushPromises, type MockBridgeOptions } from '../testing/mockBridge';
import { UpdatePromptView } from './UpdatePromptView';

afterEach(cleanup);

const PROMPT = { kind: 'available', current: '1.2.2', version: '1.3.0', notes: 'Faster <b>start</b>' } as const;

async function show(options: MockBridgeOptions = {}) {
  const { shell, bridge } = createMockShell({ label: 'update', ...options });
  const view = render(
    <StrictMode>
      <ShellProvider shell={shell}>
        <UpdatePromptView />
      </ShellProvider>
    </StrictMode>,
  );
  await act(flushPromises);
  return { bridge, view };
}

const title = () => document.querySelector('[data-upd-title="1"]')!.textContent;
const message = () => document.querySelector('[data-upd-message="1"]')?.textContent;
const buttons = () =>
  ['Install', 'Later', 'Skip This Version'].map((name) => !(screen.getByRole('button', { name }) as HTMLButtonElement).disabled);

describe('the update view', () => {
  it('shows the pending version with its notes as text', async () => {
    const { bridge } = await show({ commands: { update_pending: () => ({ ...PROMPT }) } });
    expect(title()).toBe('Update available: Parlowick 1.3.0');
    const notes = document.querySelector('.update-notes')!;
    expect(notes.textContent).toBe('Faster <b>start</b>');
    expect(notes.querySelector('b')).toBeNull();
    expect(message()).toBeUndefined();
    expect(buttons()).toEqual([true, true, true]);
    expect(document.body.style.background).toBe('rgb(32, 35, 41)');
    expect(
      [...document.querySelectorAll('.update-button')].map((button) => [button.className, button.getAttribute('data-upd')]),
    ).toEqual([
      ['update-button primary', 'Install'],
      ['update-button', 'Later'],
      ['update-button', 'Skip This Version'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Skip This Version' }));
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(bridge.calls.slice(-2)).toEqual([
      { name: 'update_skip', args: { version: '1.3.0' } },
      { name: 'update_later', args: undefined },
    ]);
  });

  it.each([
    ['null', () => null],
    ['a failure', () => Promise.reject('no')],
  ])('with %s pending shows the plain title, no notes and no Skip', async (_, pending) => {
    await show({ commands: { update_pending: pending } });
    expect(title()).toBe('Parlowick update');
    expect(document.querySelector('.update-notes')).toBeNull();
    expect(buttons()).toEqual([true, true, false]);
  });

  it('is busy while installing, shows progress, and recovers from a refusal', async () => {
    let refuse: (text: string) => void = () => {};
    const { bridge } = await show({
      commands: {
        update_pending: () => null,
        update_install: () => new Promise((_, reject) => (refuse = reject)),
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(message()).toBe('Downloading the update…');
    expect(buttons()).toEqual([false, false, false]);
    act(() => void bridge.emit('update-progress', 'Verifying the download…'));
    expect(message()).toBe('Verifying the download…');
    await act(async () => refuse('No update is pending.'));
    expect(message()).toBe('No update is pending.');
    expect(buttons()).toEqual([true, true, false]);
  });

  it('offers no Install where this copy cannot install, and says where the update comes from', async () => {
    const note =
      'This copy of Parlowick runs from a build folder, so it cannot install updates itself: get the new version from https://brindlefox.com/downloads/parlowick/parlowick_1.3.0_amd64.deb.';
    const { bridge } = await show({
      commands: { update_pending: () => ({ ...PROMPT }), update_install_note: () => note },
    });
    expect(title()).toBe('Update available: Parlowick 1.3.0');
    expect(document.querySelector('[data-upd-note="1"]')?.textContent).toBe(note);
    expect(screen.queryByRole('button', { name: 'Install' })).toBeNull();
    expect([...document.querySelectorAll('.update-button')].map((button) => button.getAttribute('data-upd'))).toEqual([
      'Later',
      'Skip This Version',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(bridge.calls.map((call) => call.name)).not.toContain('update_install');
    expect(bridge.calls.at(-1)).toEqual({ name: 'update_later', args: undefined });
  });

  it('offers Install where the note is empty', async () => {
    await show({ commands: { update_pending: () => ({ ...PROMPT }), update_install_note: () => '' } });
    expect(document.querySelector('[data-upd-note="1"]')).toBeNull();
    expect(buttons()).toEqual([true, true, true]);
  });

  it('reloads on refresh and lets go of its events when torn down', async () => {
    let version = '1.3.0';
    const { bridge, view } = await show({ commands: { update_pending: () => ({ ...PROMPT, version }) } });
    version = '1.4.0';
    act(() => void bridge.emit('update-refresh', null));
    await act(flushPromises);
    expect(title()).toBe('Update available: Parlowick 1.4.0');
    expect(bridge.listenerCount('update-refresh')).toBe(1);
    view.unmount();
    expect(bridge.listenerCount()).toBe(0);
  });

  it('fits its window to its box', async () => {
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('update-prompt') ? new DOMRect(0, 0, 380, 111.5) : new DOMRect();
    });
    const { bridge } = await show({
      unchecked: { 'plugin:window|scale_factor': () => 1 },
      commands: { update_pending: () => null },
    });
    rect.mockRestore();
    expect(bridge.calls.find((call) => call.name === 'plugin:window|set_size')?.args).toEqual({ width: 380, height: 112 });
  });
});
