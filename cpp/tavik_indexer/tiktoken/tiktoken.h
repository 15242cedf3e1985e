// Token counting of the indexer: settings, the loaded encoder, counts and truncation.
#pragma once

#include "tavik_indexer/tiktoken/config.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/tiktoken/truncate.h"
