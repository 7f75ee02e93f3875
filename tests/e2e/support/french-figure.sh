# shellcheck shell=bash
# shellcheck disable=SC2034 # read by the scripts that source this file
# A figure as the page writes it for a person, read alike by grep -E and by
# Python's re: thousands grouped by a narrow no-break space (a no-break space
# is let through too), a decimal comma. The spaces are written as their UTF-8
# bytes, so the expression holds in any locale. The page tests' form is
# tests/page/support/french-figure.mjs.
#   french_figure           any figure: 0, 12, 1 407, 395,7
#   french_figure_from_one  the same, its whole part at least 1
french_group="("$'\xc2\xa0'"|"$'\xe2\x80\xaf'")"
french_figure_from_one="[1-9][0-9]{0,2}(${french_group}[0-9]{3})*(,[0-9]+)?"
french_figure="(0|[1-9][0-9]{0,2}(${french_group}[0-9]{3})*)(,[0-9]+)?"
