"""Progress in Calc's status bar (the document frame's status indicator)."""


class Progress:
    def __init__(self, doc, title):
        self.indicator = None
        try:
            ctrl = doc.CurrentController
            if ctrl is not None:
                self.indicator = ctrl.StatusIndicator
        except Exception:  # a document without a view has no status bar; progress is optional
            self.indicator = None
        if self.indicator is not None:
            self.indicator.start(title, 100)

    def __call__(self, value, text=None):
        if self.indicator is not None:
            if text:
                self.indicator.setText(text)
            self.indicator.setValue(int(value))

    def end(self):
        if self.indicator is not None:
            self.indicator.end()
            self.indicator = None
