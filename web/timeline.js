// Time on the page: durations as a person reads them, and the ticks of the
// waveforms' time axis. Plain JavaScript, no browser API.

// "0.25 s", "10.00 s", "1 min 30.0 s".
export function describe(seconds) {
  return seconds >= 60 ? `${Math.floor(seconds / 60)} min ${(seconds % 60).toFixed(1)} s` : `${seconds.toFixed(2)} s`;
}

// The ticks of a time axis over `seconds`, from 0: a step of 1, 2 or 5
// times a power of ten, or of whole minutes, giving at most about ten ticks;
// labelled in seconds, or as minutes:seconds from a minute on.
export function timeTicks(seconds) {
  if (!(seconds > 0)) return [];
  const rough = seconds / 8;
  const power = 10 ** Math.floor(Math.log10(rough));
  // Past half a minute, whole minutes: 1, 2, 5, 10, 20, 30, 60 of them, and
  // hours past that.
  const minutes = [60, 120, 300, 600, 1200, 1800, 3600];
  const stepSeconds = rough > 30
    ? minutes.find((s) => s >= rough) ?? 3600 * Math.ceil(rough / 3600)
    : [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  const decimals = Math.max(0, -Math.floor(Math.log10(stepSeconds) + 1e-9));
  const label = (t) => {
    if (seconds < 60) return `${t.toFixed(decimals)} s`;
    const minutes = Math.floor(t / 60 + 1e-9);
    const rest = t - minutes * 60;
    return `${minutes}:${rest.toFixed(decimals).padStart(decimals ? 3 + decimals : 2, '0')}`;
  };
  const ticks = [];
  for (let k = 0; k * stepSeconds <= seconds * (1 + 1e-9); k++) {
    const t = k * stepSeconds;
    ticks.push({ seconds: t, fraction: t / seconds, label: label(t) });
  }
  return ticks;
}
