// A deliverable whose own code is not built yet: it loads, and exports nothing.
