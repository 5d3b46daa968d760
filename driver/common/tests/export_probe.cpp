// An empty module: its exports are those the driver common library marks.
