// filled in by the phrases work
