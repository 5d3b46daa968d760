// The user-interface module: its exports come from the module's code linked whole.
