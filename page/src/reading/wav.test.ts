import { describe, expect, it } from 'vitest';
import { silenceMarginFrames, trimWavSilence } from './wav';

// --- fixture builders: a RIFF file is "RIFF", size, "WAVE" and chunks ---

function ascii(text: string): number[] {
  return [...text].map((c) => c.charCodeAt(0));
}

function u16(value: number): number[] {
  return [value & 0xff, (value >>> 8) & 0xff];
}

function u32(value: number): number[] {
  return [value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, (value >>> 24) & 0xff];
}

/** A chunk with its header; `size` overrides the size field; odd bodies get their pad byte. */
function chunk(id: string, body: number[], size = body.length): number[] {
  return [...ascii(id), ...u32(size), ...body, ...(body.length % 2 ? [0] : [])];
}

function fmt(channels: number, rate: number, bits = 16, tag = 1): number[] {
  const blockAlign = (channels * bits) / 8;
  return chunk('fmt ', [...u16(tag), ...u16(channels), ...u32(rate), ...u32(rate * blockAlign), ...u16(blockAlign), ...u16(bits)]);
}

/** Frames as arrays of per-channel 16-bit samples, little-endian. */
function pcm(frames: number[][]): number[] {
  return frames.flatMap((frame) => frame.flatMap((s) => u16(s & 0xffff)));
}

function riff(...chunks: number[][]): Uint8Array {
  const body = chunks.flat();
  return new Uint8Array([...ascii('RIFF'), ...u32(body.length + 4), ...ascii('WAVE'), ...body]);
}

function mono(...samples: number[]): number[][] {
  return samples.map((s) => [s]);
}

function repeat<T>(count: number, item: T): T[] {
  return Array.from({ length: count }, () => item);
}

/** `count` frames of quiet but non-zero noise, all within the threshold. */
function quiet(count: number, channels = 1): number[][] {
  return Array.from({ length: count }, (_, i) => repeat(channels, [500, -500, 0, 37, -250][i % 5]));
}

function loud(count: number, channels = 1): number[][] {
  return Array.from({ length: count }, (_, i) => repeat(channels, i % 2 ? 9000 : -9000));
}

describe('silenceMarginFrames', () => {
  it.each([
    [22050, 662],
    [16000, 480],
    [1000, 30],
    [50, 2], // 1.5 rounds up
    [17, 1], // 0.51
    [16, 0], // 0.48
  ])('%i Hz keeps %i frames', (rate, frames) => {
    expect(silenceMarginFrames(rate)).toBe(frames);
  });
});

describe('trimWavSilence trims', () => {
  // Rate 1000 Hz gives a 30-frame margin.
  const atFront = (f: number[]) => [f];
  const cases: {
    name: string;
    frames: number[][];
    channels?: number;
    keep: [number, number];
    tag?: number;
    /** The chunks before "data", given the "fmt " chunk. */
    arrange?: (fmtChunk: number[]) => number[][];
  }[] = [
    { name: 'leading and trailing silence', frames: [...quiet(100), ...loud(10), ...quiet(100)], keep: [70, 139] },
    { name: 'leading silence only', frames: [...quiet(100), ...loud(10)], keep: [70, 109] },
    { name: 'trailing silence only', frames: [...loud(10), ...quiet(100)], keep: [0, 39] },
    { name: 'no silence at all', frames: loud(20), keep: [0, 19] },
    { name: 'margins clamped to the ends', frames: [...quiet(10), ...loud(5), ...quiet(10)], keep: [0, 24] },
    { name: 'silence between loud frames kept', frames: [...quiet(50), ...loud(1), ...quiet(200), ...loud(1), ...quiet(50)], keep: [20, 281] },
    { name: 'one sample just over the threshold', frames: [...quiet(40), ...mono(501), ...quiet(40)], keep: [10, 70] },
    { name: 'a negative sample just over the threshold', frames: [...quiet(40), ...mono(-501), ...quiet(40)], keep: [10, 70] },
    { name: 'the most negative sample', frames: [...quiet(40), ...mono(-32768), ...quiet(40)], keep: [10, 70] },
    {
      name: 'stereo, loud in the right channel only',
      channels: 2,
      frames: [...quiet(100, 2), [0, 600], ...quiet(100, 2)],
      keep: [70, 130],
    },
    {
      name: 'stereo, left loud first and right loud last',
      channels: 2,
      frames: [...quiet(50, 2), [-700, 0], ...quiet(99, 2), [0, 700], ...quiet(50, 2)],
      keep: [20, 180],
    },
    {
      name: 'odd-sized chunks between "fmt " and "data"',
      frames: [...quiet(60), ...loud(3), ...quiet(60)],
      keep: [30, 92],
      arrange: (f) => [f, chunk('LIST', ascii('odd')), chunk('fact', u32(1234))],
    },
    {
      name: 'an odd-sized chunk before "fmt "',
      frames: [...quiet(60), ...loud(3), ...quiet(60)],
      keep: [30, 92],
      arrange: (f) => [chunk('junk', [1, 2, 3, 4, 5]), f],
    },
    {
      name: 'a 40-byte extensible "fmt " chunk',
      frames: [...quiet(60), ...loud(3), ...quiet(60)],
      keep: [30, 92],
      arrange: () => [chunk('fmt ', [...fmt(1, 1000, 16, 0xfffe).slice(8), ...u16(22), ...repeat(22, 0)])],
    },
    { name: 'a non-PCM format tag with 16-bit samples', frames: [...quiet(60), ...loud(3), ...quiet(60)], keep: [30, 92], tag: 3 },
  ];

  it.each(cases)('$name', ({ frames, channels = 1, keep: [from, to], tag = 1, arrange = atFront }) => {
    const build = (body: number[][]) => riff(...arrange(fmt(channels, 1000, 16, tag)), chunk('data', pcm(body)));
    const input = build(frames);
    const copy = input.slice();
    expect(trimWavSilence(input)).toEqual(build(frames.slice(from, to + 1)));
    expect(input).toEqual(copy);
  });

  it('a mono 22050 Hz voice with a second of silence on each side', () => {
    const frames = [...quiet(22050), ...loud(44100), ...quiet(22050)];
    const out = trimWavSilence(riff(fmt(1, 22050), chunk('data', pcm(frames))));
    const view = new DataView(out.buffer);
    const keptFrames = 44100 + 2 * 662;
    expect(out.length).toBe(44 + 2 * keptFrames);
    expect(view.getUint32(4, true)).toBe(out.length - 8);
    expect(view.getUint32(40, true)).toBe(2 * keptFrames);
    expect(out).toEqual(riff(fmt(1, 22050), chunk('data', pcm(frames.slice(22050 - 662, 22050 + 44100 + 662)))));
  });

  it.each([
    ['an odd trailing byte and a later chunk', 1, [0x7f], [chunk('LIST', ascii('tail'))]],
    ['half a stereo frame', 2, [0x10, 0x20], []],
    ['three bytes of a stereo frame', 2, [0x10, 0x20, 0x30], []],
  ])('drops what follows the whole frames: %s', (_name, channels, extra, after) => {
    const frames = [...quiet(40, channels), ...loud(2, channels), ...quiet(40, channels)];
    const input = riff(fmt(channels, 1000), chunk('data', [...pcm(frames), ...extra]), ...after);
    expect(trimWavSilence(input)).toEqual(riff(fmt(channels, 1000), chunk('data', pcm(frames.slice(10, 72)))));
  });

  it('takes the samples that are there when "data" claims more', () => {
    const frames = [...quiet(40), ...loud(2), ...quiet(40)];
    const input = riff(fmt(1, 1000), chunk('data', pcm(frames), 0xffffffff));
    expect(trimWavSilence(input)).toEqual(riff(fmt(1, 1000), chunk('data', pcm(frames.slice(10, 72)))));
  });

  it('reads a file that sits inside a larger buffer', () => {
    const frames = [...quiet(40), ...loud(2), ...quiet(40)];
    const file = riff(fmt(1, 1000), chunk('data', pcm(frames)));
    const backing = new Uint8Array(file.length + 7);
    backing.set(file, 3);
    expect(trimWavSilence(backing.subarray(3, 3 + file.length))).toEqual(
      riff(fmt(1, 1000), chunk('data', pcm(frames.slice(10, 72)))),
    );
  });
});

describe('trimWavSilence returns the input untouched', () => {
  const sound = pcm([...quiet(40), ...loud(2), ...quiet(40)]);
  const header = (id: string, form: string, rest: number[]) => new Uint8Array([...ascii(id), ...u32(rest.length + 4), ...ascii(form), ...rest]);

  it.each<[string, Uint8Array]>([
    ['all samples within the threshold', riff(fmt(1, 1000), chunk('data', pcm(quiet(200))))],
    ['all-silent stereo', riff(fmt(2, 1000), chunk('data', pcm(quiet(200, 2))))],
    ['an empty "data" chunk', riff(fmt(1, 1000), chunk('data', []), chunk('pad ', repeat(8, 0)))],
    ['8-bit samples', riff(fmt(1, 1000, 8), chunk('data', sound))],
    ['24-bit samples', riff(fmt(1, 1000, 24), chunk('data', sound))],
    ['"fmt " after "data"', riff(chunk('data', sound), fmt(1, 1000))],
    ['no "fmt " chunk', riff(chunk('LIST', repeat(20, 1)), chunk('data', sound))],
    ['no "data" chunk', riff(fmt(1, 1000), chunk('LIST', sound))],
    ['zero channels', riff(fmt(0, 1000), chunk('data', sound))],
    ['a zero sample rate', riff(fmt(1, 0), chunk('data', sound))],
    ['a chunk size reaching past the end', riff(fmt(1, 1000), chunk('LIST', repeat(4, 0), 5000), chunk('data', sound))],
    ['a "fmt " chunk cut off by the end of the file', riff(chunk('LIST', repeat(24, 0)), [...ascii('fmt '), ...u32(16), 1, 0])],
    ['"RIFX" in place of "RIFF"', header('RIFX', 'WAVE', [...fmt(1, 1000), ...chunk('data', sound)])],
    ['"AVI " in place of "WAVE"', header('RIFF', 'AVI ', [...fmt(1, 1000), ...chunk('data', sound)])],
    ['a file cut off after 43 bytes', riff(fmt(1, 1000), chunk('data', pcm(loud(10)))).slice(0, 43)],
    ['no bytes at all', new Uint8Array(0)],
    ['bytes that are no WAV file', new Uint8Array(Array.from({ length: 300 }, (_, i) => (i * 37) & 0xff))],
  ])('%s', (_name, input) => {
    const copy = input.slice();
    expect(trimWavSilence(input)).toBe(input);
    expect(input).toEqual(copy);
  });
});
