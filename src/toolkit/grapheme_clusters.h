// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/text_document.h"

// Grapheme clusters as Qt finds them, for the documents of the panes.
const core::ClusterRule& graphemeClusters();
