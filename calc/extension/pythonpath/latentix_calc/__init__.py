"""The Latentix extension for LibreOffice Calc: PCA and PLS on a selected range.

job.run(ctx, document, settings) does the work; the dialog only gathers the settings.
"""
