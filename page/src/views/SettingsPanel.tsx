import { useEffect, useState } from 'react';
import type { CompanionSettings } from '../bar/types';
import { useShell } from '../shell';
import { pagePlatform, readsChatReplies } from '../platform';
import { HotkeyField } from './HotkeyField';
import { NumberField } from './NumberField';
import { clampAutoStopSeconds, clampParagraphPauseMs, clampSilenceSeconds } from '../settings/settings';
import { checkForUpdatesManually, UPDATE_CHECK_FAILED_TEXT } from '../settings/updates';
import { chooseVoice, currentVoice, installedVoices, voiceOptions } from '../settings/voices';

export interface SettingsPanelProps {
  settings: CompanionSettings;
  statusText: string;
  saveSettings: (next: CompanionSettings) => void;
  onDone: () => void;
}

/** The domain the automatic update check asks. */
const MAKER_DOMAIN = 'brindlefox.com';

function Label({ text, hint }: { text: string; hint?: string }) {
  return (
    <span>
      {text}
      {hint !== undefined && <small>{hint}</small>}
    </span>
  );
}

interface CheckRowProps {
  text: string;
  hint: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}

function CheckRow({ text, hint, checked, onChange }: CheckRowProps) {
  return (
    <label className="setting-row">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>
        {text}
        <small>{hint}</small>
      </span>
    </label>
  );
}

export function SettingsPanel({ settings, statusText, saveSettings, onDone }: SettingsPanelProps) {
  const shell = useShell();
  const platform = pagePlatform();
  const [voice, setVoice] = useState(() => currentVoice(localStorage));
  const [voices, setVoices] = useState<string[]>(() => [currentVoice(localStorage)]);
  const [checking, setChecking] = useState(false);
  const [checkResult, setCheckResult] = useState('');

  useEffect(() => {
    if (!shell.present) return undefined;
    let live = true;
    void installedVoices(shell).then((files) => {
      if (live && files) setVoices(files);
    });
    return () => {
      live = false;
    };
  }, [shell]);

  const save = <K extends keyof CompanionSettings>(key: K, value: CompanionSettings[K]) =>
    saveSettings({ ...settings, [key]: value });

  const check = async () => {
    if (!shell.present) {
      setCheckResult(UPDATE_CHECK_FAILED_TEXT); // at once: there is nothing to ask
      return;
    }
    setChecking(true);
    setCheckResult(await checkForUpdatesManually(shell, setCheckResult));
    setChecking(false);
  };

  return (
    <section className="settings-panel" aria-label="Settings" data-parlowick-platform={platform}>
      <p className="settings-status" title={statusText}>
        {statusText}
      </p>
      <label className="setting-row">
        <Label text="Voice" hint=" — offline Piper" />
        <select
          value={voice}
          title="The voice that reads aloud"
          onChange={(event) => {
            setVoice(event.target.value);
            chooseVoice(localStorage, event.target.value);
          }}
        >
          {voiceOptions(voices).map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
      <label className="setting-row">
        <Label text="Pause before inserting a chunk" />
        <NumberField
          min={1}
          max={10}
          step={0.5}
          title="Seconds of silence before your words are inserted"
          value={settings.silenceSeconds}
          onEntry={(entry) => save('silenceSeconds', clampSilenceSeconds(entry))}
        />
        <span>seconds</span>
      </label>
      <label className="setting-row">
        <Label text="Auto-stop after silence" hint=" — 0 = never; dictation stays on until you Stop" />
        <NumberField
          min={0}
          max={120}
          step={5}
          title="Seconds without words before dictation stops"
          value={settings.autoStopSeconds}
          onEntry={(entry) => save('autoStopSeconds', clampAutoStopSeconds(entry))}
        />
        <span>seconds</span>
      </label>
      <label className="setting-row">
        <Label text="Reading speed" />
        <input
          type="range"
          min={0.6}
          max={1.6}
          step={0.1}
          title="How fast the voice reads"
          value={settings.speechRate}
          onChange={(event) => save('speechRate', Number(event.target.value))}
        />
        <span>{`${Number(settings.speechRate).toFixed(1)}×`}</span>
      </label>
      <label className="setting-row">
        <Label text="Paragraph pause" hint=" — silence between paragraphs when reading" />
        <NumberField
          min={0}
          max={2000}
          step={50}
          title="Milliseconds of silence between paragraphs"
          value={settings.paragraphPauseMs}
          onEntry={(entry) => save('paragraphPauseMs', clampParagraphPauseMs(entry))}
        />
        <span>ms</span>
      </label>
      <CheckRow
        text="Always on top"
        hint=" — stay above every window, incl. games"
        checked={settings.alwaysOnTop}
        onChange={(on) => save('alwaysOnTop', on)}
      />
      <div className="settings-group">Global hotkeys — work from any app</div>
      <HotkeyField
        label="Talk hotkey"
        hint=" — start/stop dictation anywhere"
        value={settings.talkHotkey}
        onChange={(value) => save('talkHotkey', value)}
      />
      <label className="setting-row">
        <Label text="Talk key behaviour" />
        <select
          value={settings.talkHotkeyMode}
          title="Hold the key while talking, or press it once to start and again to stop"
          onChange={(event) => save('talkHotkeyMode', event.target.value)}
        >
          <option value="pushToTalk">Hold to talk (push-to-talk)</option>
          <option value="toggle">Press to start / press to stop</option>
        </select>
      </label>
      <HotkeyField
        label="Read-aloud hotkey"
        hint=" — reads the highlighted text"
        value={settings.readHotkey}
        onChange={(value) => save('readHotkey', value)}
      />
      <p className="settings-hint">
        Tip: a function key (F8) or a combo (Ctrl+Shift+Space) avoids clashing with normal typing.
      </p>
      <CheckRow
        text="Continuous listening"
        hint=" - same as the ∞/1 button on the bar"
        checked={settings.continuousListening}
        onChange={(on) => save('continuousListening', on)}
      />
      <CheckRow
        text="Show words under the bar"
        hint=" - live words / text being read; makes the bar taller while shown"
        checked={settings.showTextUnderBar}
        onChange={(on) => save('showTextUnderBar', on)}
      />
      <CheckRow
        text="Press Enter after typing"
        hint=" — sends the message in chat apps"
        checked={settings.pressEnterAfterTyping}
        onChange={(on) => save('pressEnterAfterTyping', on)}
      />
      {readsChatReplies(platform) && (
        <CheckRow
          text="Read new Claude replies aloud"
          hint=" — Claude desktop app incl. Dispatch; only new replies, while the bar is idle"
          checked={settings.readClaudeReplies}
          onChange={(on) => save('readClaudeReplies', on)}
        />
      )}
      <CheckRow
        text="Listen again after reading a reply"
        hint=" — keep off if you use speakers"
        checked={settings.listenAfterReading}
        onChange={(on) => save('listenAfterReading', on)}
      />
      <div className="settings-group">Updates</div>
      <CheckRow
        text="Check for updates automatically"
        hint={` — asks ${MAKER_DOMAIN} for the latest version number at start; nothing else is sent`}
        checked={settings.checkUpdatesAutomatically}
        onChange={(on) => save('checkUpdatesAutomatically', on)}
      />
      <div className="setting-row">
        <button
          type="button"
          className="hotkey-set update-check"
          title="Ask now whether a newer version is out"
          disabled={checking}
          onClick={() => void check()}
        >
          {checking ? 'Checking…' : 'Check For Updates'}
        </button>
        <span className="update-result" role="status">
          {checkResult}
        </span>
      </div>
      <button type="button" className="settings-close" title="Close the settings" onClick={onDone}>
        Done
      </button>
    </section>
  );
}
