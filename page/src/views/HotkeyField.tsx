import { useEffect, useState } from 'react';
import { keyToAccelerator } from '../hotkeys/hotkeys';

export interface HotkeyFieldProps {
  label: string;
  hint: string;
  value: string;
  onChange: (value: string) => void;
}

/** A settings row that turns the next key press into an accelerator text. */
export function HotkeyField({ label, hint, value, onChange }: HotkeyFieldProps) {
  const [capturing, setCapturing] = useState(false);

  useEffect(() => {
    if (!capturing) return undefined;
    // Taken before anything else in the page sees the key, so Space or Enter cannot also press
    // the focused button.
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') {
        setCapturing(false);
        return;
      }
      const accelerator = keyToAccelerator(event);
      if (accelerator === undefined) return; // A modifier alone: wait for the key that goes with it.
      setCapturing(false);
      onChange(accelerator);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing, onChange]);

  return (
    <label className="setting-row">
      <span>
        {label}
        <small>{hint}</small>
      </span>
      <button
        type="button"
        className="hotkey-set"
        aria-label={`${label}: ${capturing ? 'press a key' : value || 'not set'}`}
        title={capturing ? 'Press a key, or Escape to keep the old one' : `Set the ${label.toLowerCase()}`}
        aria-pressed={capturing}
        onClick={() => setCapturing((on) => !on)}
      >
        {capturing ? 'Press a key…' : value || 'Not set'}
      </button>
      {value !== '' && !capturing && (
        <button
          type="button"
          className="hotkey-clear"
          title="Clear"
          aria-label={`Clear the ${label.toLowerCase()}`}
          onClick={() => onChange('')}
        >
          ✕
        </button>
      )}
    </label>
  );
}
