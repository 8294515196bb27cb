// placeholder until the program state lands
