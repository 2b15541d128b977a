# The menu-bar card's own test: pure rules and pixels drawn offscreen, no display.
tambrelix_probe_test(card-test ARGS --card-test)
