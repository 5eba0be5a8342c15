// The MP4 box library: parse a file into a model, look samples up, edit the
// tag rows and commit them back.
#pragma once
#include "boxkit/commit.h"
#include "boxkit/containers.h"
#include "boxkit/file_model.h"
#include "boxkit/id3v1_genres.h"
#include "boxkit/ilst.h"
#include "boxkit/meta.h"
#include "boxkit/sample_lookup.h"
#include "boxkit/streams.h"
