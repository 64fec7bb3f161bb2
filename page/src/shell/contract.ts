// The native commands and events the page talks to, written once as data. The page's types are
// derived from these objects, and the contract test compares them with the command table of
// docs/bridge.md, which the native side is tested against too. Only the types reach the built
// page: nothing at run time reads these objects.

/** How a command reads one argument: `optional text` may be missing or null. */
export type ArgKind = 'text' | 'optional text' | 'boolean' | 'number';

/** The kind of one field of a record or event payload. A list of texts is a union of literals. */
export type FieldKind = 'string' | 'number' | 'boolean' | 'string or null' | 'list of string' | readonly string[];

export type RecordShape = Readonly<Record<string, FieldKind>>;

/**
 * The JSON records commands answer with and events carry, field by field in the order the native
 * side writes them.
 */
export const RECORDS = {
  TypingTarget: { title: 'string', isClaude: 'boolean' },
  KeepOnTopState: { enabled: 'boolean', topmost: 'boolean', covered: 'boolean', reasserts: 'number' },
  ClaudeReplyState: { busy: 'boolean', replyCount: 'number', latest: 'string', recent: 'list of string' },
  ConversationTargetStatus: {
    found: 'boolean',
    ready: 'boolean',
    name: 'string',
    label: 'string',
    detail: 'string',
  },
  ConversationResponseState: {
    busy: 'boolean',
    hasCompletedResponse: 'boolean',
    completedResponseCount: 'number',
  },
  UpdatePrompt: {
    kind: ['available', 'uptodate', 'error', 'skipped'],
    current: 'string',
    version: 'string',
    notes: 'string',
  },
  ProjectDocument: {
    dropboxPath: 'string',
    localRelativePath: 'string',
    revisionId: 'string or null',
    byteCount: 'number',
    status: 'string',
  },
  NativeDroppedFile: {
    name: 'string',
    type: 'string',
    size: 'number',
    refused: 'boolean',
    bytes: 'string',
    token: 'string',
  },
} as const satisfies Record<string, RecordShape>;

export type RecordName = keyof typeof RECORDS;

export type AnswerKind =
  | 'null'
  | 'boolean'
  | 'text'
  | 'bytes'
  | 'list of text'
  | RecordName
  | `${RecordName} or null`
  | `list of ${RecordName}`;

export type RunMode = 'inline' | 'task' | 'pooled' | 'ordered';

export interface CommandDescriptor {
  /** Argument keys in the order the native side reads them. */
  readonly args: readonly (readonly [key: string, kind: ArgKind])[];
  readonly runs: RunMode;
  readonly answer: AnswerKind;
  /** Whether the shipped page calls it. */
  readonly page: boolean;
}

/** Every native command, in the order of the written table. */
export const COMMANDS = {
  capture_typing_target: { args: [], runs: 'inline', answer: 'TypingTarget', page: true },
  return_to_typing_target: { args: [], runs: 'pooled', answer: 'null', page: true },
  type_into_typing_target: {
    args: [
      ['text', 'text'],
      ['pressEnter', 'boolean'],
    ],
    runs: 'pooled',
    answer: 'null',
    page: true,
  },
  send_copy_hotkey: { args: [], runs: 'pooled', answer: 'null', page: true },
  prepare_native_dictation: { args: [], runs: 'ordered', answer: 'null', page: true },
  start_native_dictation: { args: [], runs: 'ordered', answer: 'null', page: true },
  stop_native_dictation: { args: [], runs: 'ordered', answer: 'null', page: true },
  synthesize_piper_speech: {
    args: [
      ['text', 'text'],
      ['rate', 'number'],
      ['voice', 'optional text'],
    ],
    runs: 'pooled',
    answer: 'bytes',
    page: true,
  },
  installed_piper_voices: { args: [], runs: 'pooled', answer: 'list of text', page: true },
  set_keep_on_top: { args: [['enabled', 'boolean']], runs: 'inline', answer: 'null', page: true },
  keep_on_top_state: { args: [], runs: 'inline', answer: 'KeepOnTopState', page: false },
  claude_reply_state: { args: [], runs: 'pooled', answer: 'ClaudeReplyState', page: true },
  streaming_reply: { args: [['target', 'optional text']], runs: 'pooled', answer: 'text', page: false },
  insert_conversation_draft: {
    args: [
      ['draft', 'text'],
      ['target', 'optional text'],
    ],
    runs: 'pooled',
    answer: 'null',
    page: false,
  },
  clear_conversation_draft: { args: [['target', 'optional text']], runs: 'pooled', answer: 'null', page: false },
  send_conversation_message: {
    args: [
      ['draft', 'text'],
      ['target', 'optional text'],
    ],
    runs: 'pooled',
    answer: 'null',
    page: false,
  },
  conversation_is_foreground: { args: [['target', 'optional text']], runs: 'pooled', answer: 'boolean', page: false },
  conversation_target_status: {
    args: [['target', 'optional text']],
    runs: 'pooled',
    answer: 'ConversationTargetStatus',
    page: false,
  },
  conversation_response_state: {
    args: [['target', 'optional text']],
    runs: 'pooled',
    answer: 'ConversationResponseState',
    page: false,
  },
  copy_latest_conversation_response: {
    args: [['target', 'optional text']],
    runs: 'pooled',
    answer: 'text',
    page: false,
  },
  update_check: { args: [['manual', 'boolean']], runs: 'task', answer: 'UpdatePrompt', page: true },
  update_pending: { args: [], runs: 'inline', answer: 'UpdatePrompt or null', page: true },
  update_install_note: { args: [], runs: 'inline', answer: 'text', page: true },
  update_show_prompt: { args: [], runs: 'task', answer: 'null', page: true },
  update_install: { args: [], runs: 'task', answer: 'null', page: true },
  update_later: { args: [], runs: 'inline', answer: 'null', page: true },
  update_skip: { args: [['version', 'text']], runs: 'inline', answer: 'null', page: true },
  list_project_documents: { args: [], runs: 'ordered', answer: 'list of ProjectDocument', page: false },
  read_project_document: { args: [['localRelativePath', 'text']], runs: 'ordered', answer: 'text', page: false },
} as const satisfies Record<string, CommandDescriptor>;

/** An event's payload: null, one field kind, a record of field kinds, or a list of named records. */
export type PayloadKind = 'null' | FieldKind | RecordShape | `list of ${RecordName}`;

export type EventAudience = 'every window' | '"main"' | '"update"' | 'the window that registered it';

export interface EventDescriptor {
  readonly payload: PayloadKind;
  readonly to: EventAudience;
}

/** Every event native code sends to the page, in the order of the written table. */
export const EVENTS = {
  'native-speech': { payload: { text: 'string', isFinal: 'boolean' }, to: 'every window' },
  'native-speech-level': { payload: 'number', to: 'every window' },
  'native-speech-notice': { payload: 'string', to: 'every window' },
  'native-speech-error': { payload: 'string', to: 'every window' },
  'update-skip': { payload: 'string', to: '"main"' },
  'update-refresh': { payload: 'null', to: 'every window' },
  'update-progress': { payload: 'string', to: '"update"' },
  'global-shortcut': {
    payload: { shortcut: 'string', state: ['Pressed', 'Released'] },
    to: 'the window that registered it',
  },
  'files-dropped': { payload: 'list of NativeDroppedFile', to: '"main"' },
} as const satisfies Record<string, EventDescriptor>;

// Types derived from the objects above.

type FieldType<F> = F extends readonly (infer L)[]
  ? L
  : F extends 'string'
    ? string
    : F extends 'number'
      ? number
      : F extends 'boolean'
        ? boolean
        : F extends 'string or null'
          ? string | null
          : F extends 'list of string'
            ? string[]
            : never;

type ShapeType<S> = { -readonly [K in keyof S]: FieldType<S[K]> };

export type Records = { [R in RecordName]: ShapeType<(typeof RECORDS)[R]> };
export type TypingTarget = Records['TypingTarget'];
export type KeepOnTopState = Records['KeepOnTopState'];
export type ClaudeReplyState = Records['ClaudeReplyState'];
export type ConversationTargetStatus = Records['ConversationTargetStatus'];
export type ConversationResponseState = Records['ConversationResponseState'];
export type UpdatePrompt = Records['UpdatePrompt'];
export type UpdatePromptKind = UpdatePrompt['kind'];
export type ProjectDocument = Records['ProjectDocument'];

type ArgType<K> = K extends 'text'
  ? string
  : K extends 'optional text'
    ? string | null
    : K extends 'boolean'
      ? boolean
      : K extends 'number'
        ? number
        : never;

type Simplify<T> = { [K in keyof T]: T[K] } & {};

type ArgsOf<P extends CommandDescriptor['args']> = Simplify<
  { [E in P[number] as E[1] extends 'optional text' ? never : E[0]]: ArgType<E[1]> } & {
    [E in P[number] as E[1] extends 'optional text' ? E[0] : never]?: ArgType<E[1]>;
  }
>;

type AnswerType<A> = A extends 'null'
  ? null
  : A extends 'boolean'
    ? boolean
    : A extends 'text'
      ? string
      : A extends 'bytes'
        ? ArrayBuffer
        : A extends 'list of text'
          ? string[]
          : A extends `list of ${infer R extends RecordName}`
            ? Records[R][]
            : A extends `${infer R extends RecordName} or null`
              ? Records[R] | null
              : A extends RecordName
                ? Records[A]
                : never;

/** Each command the page may call: the arguments it sends and what the answer resolves with. */
export type Commands = {
  [N in keyof typeof COMMANDS]: {
    args: ArgsOf<(typeof COMMANDS)[N]['args']>;
    result: AnswerType<(typeof COMMANDS)[N]['answer']>;
  };
};

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]['args'];
export type CommandResult<N extends CommandName> = Commands[N]['result'];

/** Commands that answer raw bytes: they go through `invokeBytes`, every other through `invoke`. */
export type BytesCommandName = {
  [N in keyof typeof COMMANDS]: (typeof COMMANDS)[N]['answer'] extends 'bytes' ? N : never;
}[keyof typeof COMMANDS];
export type JsonCommandName = Exclude<CommandName, BytesCommandName>;

/** The rest of a call after the name: no arguments, optional ones, or required ones. */
export type ArgsParam<N extends CommandName> = keyof CommandArgs<N> extends never
  ? []
  : {} extends CommandArgs<N>
    ? [args?: CommandArgs<N>]
    : [args: CommandArgs<N>];

type PayloadType<P> = P extends 'null'
  ? null
  : P extends `list of ${infer R extends RecordName}`
    ? Records[R][]
    : P extends string | readonly string[]
      ? FieldType<P>
      : ShapeType<P>;

/** Each native event and its payload. */
export type Events = { [E in keyof typeof EVENTS]: PayloadType<(typeof EVENTS)[E]['payload']> };
export type EventName = keyof Events;
