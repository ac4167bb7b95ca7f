# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the install and package checks.
#
# man_page_warnings FILE: prints what groff -ww and mandoc -T lint say about
# the man page FILE; nothing when it renders clean.
man_page_warnings() {
  groff -ww -z -man "$1" 2>&1
  mandoc -T lint -W warning "$1" 2>&1 || true
}
