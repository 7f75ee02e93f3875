// A figure as the page and the core write it for a person (Intl "fr-FR",
// core/french_figures): thousands grouped by a narrow no-break space (a
// no-break space is let through too), a decimal comma. For a figure the
// machine measures, whose digits a test cannot know:
//   new RegExp(`canari ${figurePattern({ fromOne: true })} ms`)
// The desktop tests' shell form is tests/e2e/support/french-figure.sh.

const GROUP = '[\\u00a0\\u202f]';

// The source of a regular expression matching one figure. `whole`: no
// decimal part; `fromOne`: its whole part is at least 1.
export function figurePattern({ whole = false, fromOne = false } = {}) {
  const grouped = '[1-9]\\d{0,2}(?:' + GROUP + '\\d{3})*';
  return (fromOne ? grouped : '(?:0|' + grouped + ')') + (whole ? '' : '(?:,\\d+)?');
}

// Any figure, whole or with decimals.
export const FIGURE = figurePattern();
