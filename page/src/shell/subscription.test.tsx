import { act, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { createMockShell, flushPromises } from '../testing/mockBridge';
import type { EventName, Events } from './contract';
import { ShellProvider, useShellEvent, useUncheckedShellEvent } from './react';
import { createShell, type EventHandler } from './shell';
import { subscribe, subscribeUnchecked } from './subscription';

describe('subscribe', () => {
  it('listens until released', async () => {
    const { shell, bridge } = createMockShell();
    const heard = vi.fn();
    const subscription = subscribe(shell, 'native-speech', heard);
    await expect(subscription.ready).resolves.toBe(true);
    bridge.emit('native-speech', { text: 'hello', isFinal: true });
    subscription.release();
    bridge.emit('native-speech', { text: 'again', isFinal: true });
    expect(heard).toHaveBeenCalledExactlyOnceWith({ event: 'native-speech', payload: { text: 'hello', isFinal: true } });
    expect(bridge.listenerCount()).toBe(0);
  });

  it('releases at once a listen that completes after release', async () => {
    const { shell, bridge } = createMockShell();
    bridge.holdListens();
    const heard = vi.fn();
    const subscription = subscribe(shell, 'update-skip', heard);
    subscription.release();
    bridge.resumeListens();
    await expect(subscription.ready).resolves.toBe(false);
    expect(bridge.listenerCount('update-skip')).toBe(0);
    bridge.emit('update-skip', '1.3.0');
    expect(heard).not.toHaveBeenCalled();
  });

  it('ignores a refused listen', async () => {
    const { shell } = createMockShell({ failListen: { 'update-refresh': 'refused' } });
    const subscription = subscribe(shell, 'update-refresh', () => {});
    await expect(subscription.ready).resolves.toBe(false);
    expect(() => subscription.release()).not.toThrow();
  });

  it('follows names known only at run time when unchecked', async () => {
    const { shell, bridge } = createMockShell();
    const heard = vi.fn();
    const subscription = subscribeUnchecked(shell, 'custom', heard);
    await expect(subscription.ready).resolves.toBe(true);
    bridge.emitUnchecked('custom', 7);
    subscription.release();
    expect(heard).toHaveBeenCalledExactlyOnceWith({ event: 'custom', payload: 7 });
    expect(bridge.listenerCount()).toBe(0);
  });
});

function Listener<E extends EventName>({ event, onEvent }: { event: E; onEvent: EventHandler<Events[E]> }) {
  useShellEvent(event, onEvent);
  return null;
}

function UncheckedListener({ event, onEvent }: { event: string; onEvent: EventHandler }) {
  useUncheckedShellEvent(event, onEvent);
  return null;
}

describe('useShellEvent', () => {
  it('leaves exactly one listener under strict mode and none after unmount', async () => {
    const { shell, bridge } = createMockShell();
    const heard = vi.fn();
    const view = render(
      <StrictMode>
        <ShellProvider shell={shell}>
          <Listener event="update-refresh" onEvent={heard} />
        </ShellProvider>
      </StrictMode>,
    );
    await act(flushPromises);
    expect(bridge.listenerCount('update-refresh')).toBe(1);
    act(() => void bridge.emit('update-refresh', null));
    expect(heard).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(bridge.listenerCount()).toBe(0);
  });

  it('releases a listen that completes after the component unmounted', async () => {
    const { shell, bridge } = createMockShell();
    bridge.holdListens();
    const heard = vi.fn();
    const view = render(
      <ShellProvider shell={shell}>
        <Listener event="update-progress" onEvent={heard} />
      </ShellProvider>,
    );
    view.unmount();
    bridge.resumeListens();
    await flushPromises();
    expect(bridge.listenerCount()).toBe(0);
    expect(bridge.emit('update-progress', 'late')).toBe(0);
    expect(heard).not.toHaveBeenCalled();
  });

  it('uses the newest handler without subscribing again', async () => {
    const { shell, bridge } = createMockShell();
    const listen = vi.spyOn(bridge, 'listen');
    const first = vi.fn();
    const second = vi.fn();
    const view = render(
      <ShellProvider shell={shell}>
        <UncheckedListener event="e" onEvent={first} />
      </ShellProvider>,
    );
    await act(flushPromises);
    view.rerender(
      <ShellProvider shell={shell}>
        <UncheckedListener event="e" onEvent={second} />
      </ShellProvider>,
    );
    act(() => void bridge.emitUnchecked('e', 1));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(listen).toHaveBeenCalledTimes(1);
  });

  it('does nothing without the shell', async () => {
    const heard = vi.fn();
    const view = render(
      <ShellProvider shell={createShell(undefined)}>
        <Listener event="native-speech" onEvent={heard} />
      </ShellProvider>,
    );
    await act(flushPromises);
    view.unmount();
    expect(heard).not.toHaveBeenCalled();
  });
});
