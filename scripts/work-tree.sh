# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the release and its checks: what makes a work tree differ from
# HEAD, for them all alike.
#
# tree_changes: git's short status of every tracked change and every
# untracked file that is not ignored (a new curl patch, say); empty for a
# tree that is its commit.
tree_changes() {
  git status --porcelain --untracked-files=all
}
