import { useState, type InputHTMLAttributes } from 'react';

type NumberInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange' | 'onBlur'>;

export interface NumberFieldProps extends NumberInputProps {
  value: number;
  /** Called with the field's text each time it reads as a whole number entry. */
  onEntry: (entry: string) => void;
}

// A whole number as typed: "", "-", ".", "1." and "1e" are still being typed.
const COMPLETE_NUMBER = /^-?(\d+(\.\d+)?|\.\d+)(e[+-]?\d+)?$/i;

/**
 * A number input that keeps what is typed while it has the focus, so an emptied or half-typed
 * entry is not replaced under the cursor by the value it would store. On blur it shows the
 * stored value again, written plainly ("030" shows as 30).
 */
export function NumberField({ value, onEntry, ...input }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      {...input}
      type="number"
      value={draft ?? String(value)}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        if (COMPLETE_NUMBER.test(text.trim())) onEntry(text);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}
