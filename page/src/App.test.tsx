import { act, cleanup, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App, READER_NAME } from './App';
import type { BarController } from './bar/types';
import { ShellProvider, createShell, type Shell } from './shell';
import { createMockShell, flushPromises } from './testing/mockBridge';
import { createStubController } from './testing/stubController';

afterEach(cleanup);

async function show(shell: Shell) {
  const made: BarController[] = [];
  const factory = vi.fn(() => {
    const controller = createStubController();
    made.push(controller);
    return controller;
  });
  const view = render(
    <StrictMode>
      <ShellProvider shell={shell}>
        <App createBarController={factory} />
      </ShellProvider>
    </StrictMode>,
  );
  await act(flushPromises);
  return { view, factory, made };
}

describe('view choice', () => {
  it.each([
    ['main', 'voice-shell'],
    ['update', 'update-prompt'],
    ['something-else', 'voice-shell'],
  ])('window %s shows .%s', async (label, box) => {
    const { view } = await show(createMockShell({ label }).shell);
    expect(view.container.firstElementChild?.className).toBe(box);
  });

  it('shows the bar without the shell, whatever the label would be', async () => {
    const { factory } = await show(createShell(undefined));
    expect(document.querySelector('.voice-floater.companion')).not.toBeNull();
    expect(document.querySelector('.close-control')).not.toBeNull();
    expect(factory).toHaveBeenCalledWith(expect.objectContaining({ present: false }), READER_NAME);
  });
});

describe('the bar controller', () => {
  it('is made, started and disposed once per mount', async () => {
    const { view, made } = await show(createMockShell().shell);
    const calls = () => made.map((controller) => (controller as ReturnType<typeof createStubController>).calls.map((call) => call.method));
    // Strict mode mounts twice: the first controller is disposed, the second stays.
    expect(calls()).toEqual([['start', 'dispose'], ['start']]);
    view.unmount();
    expect(calls()).toEqual([['start', 'dispose'], ['start', 'dispose']]);
  });

  it('closes the window from ✕', async () => {
    const { shell, bridge } = createMockShell();
    await show(shell);
    act(() => (document.querySelector('.close-control') as HTMLButtonElement).click());
    expect(bridge.calls.some((call) => call.name === 'plugin:window|close')).toBe(true);
  });
});
