/** What a text is guessed by: its length and its line breaks. */
function features(text: string): [number, number] {
  let breaks = 0;
  for (let index = text.indexOf("\n"); index !== -1; index = text.indexOf("\n", index + 1)) breaks += 1;
  return [text.length, breaks];
}

/** Sums of a least-squares fit of height = a + b·length + c·breaks, over one sample per message. */
class Sums {
  n = 0;
  x = 0;
  p = 0;
  y = 0;
  xx = 0;
  xp = 0;
  pp = 0;
  xy = 0;
  py = 0;

  add([x, p]: [number, number], y: number, sign: 1 | -1): void {
    this.n += sign;
    this.x += sign * x;
    this.p += sign * p;
    this.y += sign * y;
    this.xx += sign * x * x;
    this.xp += sign * x * p;
    this.pp += sign * p * p;
    this.xy += sign * x * y;
    this.py += sign * p * y;
  }
}

const determinant3 = (m: number[][]): number =>
  m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
  m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
  m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);

/** Coefficients [a, b, c]. Texts alike in their breaks, or alike altogether, get a simpler fit. */
function solve(s: Sums): [number, number, number] {
  const mean = s.y / s.n;
  const matrix = [
    [s.n, s.x, s.p],
    [s.x, s.xx, s.xp],
    [s.p, s.xp, s.pp],
  ];
  const right = [s.y, s.xy, s.py];
  const whole = determinant3(matrix);
  // Relative to the scale of the sums, so that long texts do not pass for a usable spread.
  if (Math.abs(whole) > 1e-9 * Math.abs(s.n * s.xx * s.pp)) {
    const column = (index: number) => determinant3(matrix.map((row, r) => row.map((value, c) => (c === index ? right[r] : value)))) / whole;
    return [column(0), column(1), column(2)];
  }
  const spread = s.n * s.xx - s.x * s.x;
  if (spread > 1e-9 * s.n * s.xx) {
    const slope = (s.n * s.xy - s.x * s.y) / spread;
    return [(s.y - slope * s.x) / s.n, slope, 0];
  }
  return [mean, 0, 0];
}

export interface HeightEstimate {
  /** Takes a message's height as drawn; a later one for the same message replaces it. */
  learn(id: string, text: string, height: number): void;
  forget(id: string): void;
  /** The height a message of this text is likely to have, never below the lowest one drawn. */
  estimate(text: string): number;
  /** The mean height of the messages learnt from, or the fallback before any. */
  typical(): number;
}

/**
 * Guesses the height of a message never drawn from the messages that were: a line through their
 * heights by text length and line breaks. It learns the width and the chrome of the page it serves,
 * so a placeholder starts close to what it will measure and drawing it above the view barely
 * moves the content.
 */
export function createHeightEstimate(fallback: number): HeightEstimate {
  const samples = new Map<string, { features: [number, number]; height: number }>();
  const sums = new Sums();
  let lowest = Infinity;
  let fit: [number, number, number] | undefined;

  function forget(id: string): void {
    const sample = samples.get(id);
    if (sample === undefined) return;
    samples.delete(id);
    sums.add(sample.features, sample.height, -1);
    fit = undefined;
  }

  return {
    learn(id, text, height) {
      forget(id);
      const sample = { features: features(text), height };
      samples.set(id, sample);
      sums.add(sample.features, height, 1);
      lowest = Math.min(lowest, height);
      fit = undefined;
    },
    forget,
    estimate(text) {
      if (sums.n === 0) return fallback;
      fit ??= solve(sums);
      const [length, breaks] = features(text);
      return Math.max(lowest, Math.round(fit[0] + fit[1] * length + fit[2] * breaks));
    },
    typical: () => (sums.n === 0 ? fallback : sums.y / sums.n),
  };
}
