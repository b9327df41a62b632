"""Errors the service reports to its clients (stand-in for the deployment's module).

Each error keeps its message and the HTTP response that caused it. Its text is the message and the
response's status: never the request's headers, which carry the caller's credentials.
"""

from service.core.constraints._entry_checks import declare_arguments

__all__ = ["ClientError", "AuthenticationError", "ObjectNotFoundError", "DependentServiceError"]


class ClientError(Exception):
    status = 400

    @declare_arguments(message="any: kept as the error's message", response="any: the HTTP response, or None")
    def __init__(self, message, response=None):
        super().__init__(message)
        self.message = message
        self.response = response

    @property
    def status_code(self):
        return getattr(self.response, "status_code", None)

    def __str__(self):
        code = self.status_code
        return self.message if code is None else f"{self.message} (status {code})"


class AuthenticationError(ClientError):
    status = 401


class ObjectNotFoundError(ClientError):
    status = 404


class DependentServiceError(ClientError):
    status = 424
