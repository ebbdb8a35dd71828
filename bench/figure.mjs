// The one line each benchmark prints per figure, which run-all.mjs gathers into its table:
//   FIGURE {"bench":…,"figure":…,"engine":"desktop"|"chromium","value":…,"unit":"ms"|"MiB"|"×",
//           "reference":…,"referenceValue":…,"ratio":…,"goal":"<= 4.0"}
// The ratio is value ÷ referenceValue unless the figure gives its own.

const round = (number) => Math.round(number * 1000) / 1000;

export function printFigure({ bench, figure, engine, value, unit, reference, referenceValue, ratio, goal }) {
  const line = {
    bench,
    figure,
    engine,
    value: round(value),
    unit,
    reference,
    referenceValue: round(referenceValue),
    ratio: round(ratio ?? value / referenceValue),
    goal,
  };
  console.log(`FIGURE ${JSON.stringify(line)}`);
}
