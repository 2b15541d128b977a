# The menu-bar card's own test: pure rules and pixels drawn offscreen, no display.
tambrelix_probe_test(card-test ARGS --card-test)
# The snapshot writes its pictures into the build tree; its sizes and pixels are checked by the
# probes' unit tests. A relative folder is refused.
tambrelix_probe_test(card-snapshot ARGS --card-snapshot ${CMAKE_CURRENT_BINARY_DIR}/card-snapshot)
tambrelix_probe_test(card-snapshot-relative ARGS --card-snapshot kortit WILL_FAIL)
