import { useEffect, useRef, useState } from 'react';
import { acceleratorLabel, keyToAccelerator } from '../hotkeys/hotkeys';
import { pagePlatform } from '../platform';

export interface HotkeyFieldProps {
  label: string;
  hint: string;
  value: string;
  onChange: (value: string) => void;
}

/** A settings row that turns the next key press into an accelerator text. */
export function HotkeyField({ label, hint, value, onChange }: HotkeyFieldProps) {
  const [capturing, setCapturing] = useState(false);
  const setButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const button = setButton.current;
    if (!capturing || !button) return undefined;
    // The keys go to the field that has the focus, so capturing holds it.
    button.focus();
    // Taken before anything else in the page sees the key, so Space or Enter cannot also press
    // the focused button. Keys meant for another field (the focus moved there) are that field's.
    const onKey = (event: KeyboardEvent) => {
      if (event.target !== button) return;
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
    // A press anywhere else in the page, or the focus going elsewhere, ends capturing; the window
    // losing the focus does not, since the focus comes back to the field with it.
    const onPress = (event: Event) => {
      if (event.target !== button) setCapturing(false);
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('focusin', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('focusin', onPress, true);
    };
  }, [capturing, onChange]);

  const shown = acceleratorLabel(value, pagePlatform());
  // A plain row, not a label: a label would pass a press on its text or on ✕ to the set button and
  // start capturing.
  return (
    <div className="setting-row">
      <span>
        {label}
        <small>{hint}</small>
      </span>
      <button
        ref={setButton}
        type="button"
        className="hotkey-set"
        aria-label={`${label}: ${capturing ? 'press a key' : shown || 'not set'}`}
        title={capturing ? 'Press a key, or Escape to keep the old one' : `Set the ${label.toLowerCase()}`}
        aria-pressed={capturing}
        onClick={() => setCapturing((on) => !on)}
      >
        {capturing ? 'Press a key…' : shown || 'Not set'}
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
    </div>
  );
}
