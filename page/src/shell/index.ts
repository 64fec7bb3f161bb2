export * from './shell';
export { findBridge, BRIDGE_GLOBAL, SHORTCUT_EVENT } from './bridge';
export { subscribe, subscribeUnchecked, type Subscription } from './subscription';
export { ShellProvider, useShell, useShellEvent, useUncheckedShellEvent } from './react';
export { fitWindowToContent, logicalSizeFor } from './fit';
export type { ClipboardOps } from './clipboard';
export type { GlobalShortcutOps } from './globalShortcut';
