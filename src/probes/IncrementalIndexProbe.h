#pragma once
// "--incremental-index-probe": the incremental library index end to end on real fixture
// folders and a throw-away database.
namespace IncrementalIndexProbe {
int run();
}
