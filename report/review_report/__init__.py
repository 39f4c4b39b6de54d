"""Review report: one self-contained HTML page that shows every hit of the
toolkit's outputs in a genome-browser view, with the data slices it needs
embedded in the page."""
