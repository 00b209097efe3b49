#!/bin/sh
# record-url.sh URL: a "browser" for Wine's winebrowser in the tests (its
# registry value Browsers names it), which writes down the address it was
# asked to open instead of opening it.
echo "$1" >>"${TARN_RECORDED_URLS:?}"
