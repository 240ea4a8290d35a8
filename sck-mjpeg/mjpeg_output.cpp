// Filled in by its component's change.
