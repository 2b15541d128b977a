#pragma once
// "--fx-catalog-dump": the child mode of the plug-in scan. Prints the catalog as one compact
// JSON array on standard output in one write and returns 0.
namespace FXCatalogDumpProbe {
int run();
}
