"""Cohort steps of the quillmar workflow: sample sheet checks, per-sample
intron tables, the cohort junction matrix and the variant-junction
association table. Each module is usable on its own; __main__ gives them a
command line for the workflow's rules."""
