"""The PDF work of every tool, run one job per process by qlx_worker.py."""
