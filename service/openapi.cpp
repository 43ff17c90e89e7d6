/*
 * Holds the description of the HTTP API, in OpenAPI 3.1, as one constant text and hands it out
 * unchanged; nothing here parses it or builds it from the routes. Within the text, the paths point
 * by $ref to shared parameters, bodies, answers and schemas under components, so a change there
 * reaches each route that uses them. The token is asked for by the top-level security and lifted
 * by an empty list on the page, its script and its style sheet. The result, error and board
 * schemas forbid further properties, so a field added to such an answer has to be declared here
 * too.
 */
#include "service/openapi.h"

namespace service {

namespace {

// Kept as one literal so that the document the program serves is the one the
// tests read: tests/openapi_test.cpp checks its routes against the server's
// both ways and the server's answers against its schemas.
constexpr std::string_view document = R"json({
  "openapi": "3.1.0",
  "info": {
    "title": "tablo serve",
    "version": "1",
    "summary": "The boards of the settings file: their state, their programs, urgent messages.",
    "description": "Every request over TCP carries the service's token (Authorization: Bearer). Every request that changes anything carries the header X-Tablo-Request: 1. Readable text is text/plain; charset=utf-8, program bytes application/octet-stream, the rest JSON. A board is named only by its name in the settings file."
  },
  "servers": [{"url": "/"}],
  "security": [{"token": []}],
  "paths": {
    "/api/boards": {
      "get": {
        "operationId": "boards",
        "summary": "Every board of the settings, by name.",
        "responses": {
          "200": {
            "description": "The boards.",
            "content": {"application/json": {"schema": {"$ref": "#/components/schemas/boards"}}}
          },
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/boards/{name}": {
      "parameters": [{"$ref": "#/components/parameters/name"}],
      "get": {
        "operationId": "board",
        "summary": "One board: its port, its state, what it should show and the next change.",
        "responses": {
          "200": {
            "description": "The board.",
            "content": {"application/json": {"schema": {"$ref": "#/components/schemas/board"}}}
          },
          "404": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/boards/{name}/program": {
      "parameters": [{"$ref": "#/components/parameters/name"}],
      "get": {
        "operationId": "program",
        "summary": "The program last confirmed on the board, or read from it now with read=1.",
        "description": "The form is chosen by Accept: readable text, the program file's bytes, or the board's picture playing it (an animated GIF in the LED look).",
        "parameters": [
          {"$ref": "#/components/parameters/read"},
          {"$ref": "#/components/parameters/look"},
          {"$ref": "#/components/parameters/scale"}
        ],
        "responses": {
          "200": {"$ref": "#/components/responses/program"},
          "404": {"$ref": "#/components/responses/error"},
          "406": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      },
      "put": {
        "operationId": "put_program",
        "summary": "Writes a program into the board and reads it back.",
        "description": "It takes the place of the schedule's program until the schedule's next change, or for good with hold=1 (until DELETE .../hold). A readable text may use only date, time and countdown fields.",
        "parameters": [
          {"$ref": "#/components/parameters/request"},
          {"$ref": "#/components/parameters/hold"}
        ],
        "requestBody": {"$ref": "#/components/requestBodies/program"},
        "responses": {
          "200": {"$ref": "#/components/responses/result"},
          "400": {"$ref": "#/components/responses/error"},
          "404": {"$ref": "#/components/responses/error"},
          "413": {"$ref": "#/components/responses/error"},
          "415": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/boards/{name}/program/read": {
      "parameters": [{"$ref": "#/components/parameters/name"}],
      "post": {
        "operationId": "read_program",
        "summary": "Reads the board's program now; it then counts as confirmed.",
        "parameters": [
          {"$ref": "#/components/parameters/request"},
          {"$ref": "#/components/parameters/look"},
          {"$ref": "#/components/parameters/scale"}
        ],
        "responses": {
          "200": {"$ref": "#/components/responses/program"},
          "404": {"$ref": "#/components/responses/error"},
          "406": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/boards/{name}/hold": {
      "parameters": [{"$ref": "#/components/parameters/name"}],
      "delete": {
        "operationId": "drop_hold",
        "summary": "Gives a held board back to its schedule (written when that differs).",
        "parameters": [{"$ref": "#/components/parameters/request"}],
        "responses": {
          "200": {"$ref": "#/components/responses/result"},
          "404": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/boards/{name}/urgent": {
      "parameters": [{"$ref": "#/components/parameters/name"}],
      "post": {
        "operationId": "urgent",
        "summary": "Writes an urgent program at once, and gives the board back after seconds.",
        "description": "Urgent over hold over the schedule; a new urgent program takes the place of the one running. Kept in the service's state file, so that a restart still gives the board back on time.",
        "parameters": [
          {"$ref": "#/components/parameters/request"},
          {"$ref": "#/components/parameters/seconds"}
        ],
        "requestBody": {"$ref": "#/components/requestBodies/program"},
        "responses": {
          "200": {"$ref": "#/components/responses/result"},
          "400": {"$ref": "#/components/responses/error"},
          "404": {"$ref": "#/components/responses/error"},
          "413": {"$ref": "#/components/responses/error"},
          "415": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/api/render": {
      "post": {
        "operationId": "render",
        "summary": "The picture of a readable text playing, without touching a board.",
        "description": "Pictures are made one at a time, a few waiting their turn; more meanwhile are answered 429.",
        "parameters": [
          {"$ref": "#/components/parameters/request"},
          {"$ref": "#/components/parameters/look"},
          {"$ref": "#/components/parameters/scale"}
        ],
        "requestBody": {"$ref": "#/components/requestBodies/program"},
        "responses": {
          "200": {
            "description": "The picture.",
            "content": {"image/gif": {"schema": {"type": "string", "contentMediaType": "image/gif"}}}
          },
          "400": {"$ref": "#/components/responses/error"},
          "413": {"$ref": "#/components/responses/error"},
          "415": {"$ref": "#/components/responses/error"},
          "429": {"$ref": "#/components/responses/error"},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    },
    "/": {
      "get": {
        "operationId": "page",
        "summary": "The web page of the boards; given without the token, as it holds nothing of the boards.",
        "security": [],
        "responses": {
          "200": {"description": "The page.", "content": {"text/html; charset=utf-8": {"schema": {"type": "string"}}}}
        }
      }
    },
    "/app.js": {
      "get": {
        "operationId": "page_script",
        "summary": "The page's script.",
        "security": [],
        "responses": {
          "200": {"description": "The script.", "content": {"text/javascript; charset=utf-8": {"schema": {"type": "string"}}}}
        }
      }
    },
    "/style.css": {
      "get": {
        "operationId": "page_style",
        "summary": "The page's style sheet.",
        "security": [],
        "responses": {
          "200": {"description": "The style sheet.", "content": {"text/css; charset=utf-8": {"schema": {"type": "string"}}}}
        }
      }
    },
    "/api/openapi.json": {
      "get": {
        "operationId": "openapi",
        "summary": "This document.",
        "responses": {
          "200": {"description": "The document.", "content": {"application/json": {"schema": {"type": "object"}}}},
          "default": {"$ref": "#/components/responses/error"}
        }
      }
    }
  },
  "components": {
    "securitySchemes": {
      "token": {
        "type": "http",
        "scheme": "bearer",
        "description": "The content of the file [serve] token_file names. Needed on every request over TCP, loopback too."
      }
    },
    "parameters": {
      "name": {
        "name": "name", "in": "path", "required": true,
        "description": "A board's name in the settings file.",
        "schema": {"type": "string", "pattern": "^[A-Za-z0-9_-]+$"}
      },
      "request": {
        "name": "X-Tablo-Request", "in": "header", "required": true,
        "description": "Every request that changes anything carries it; a page of another site cannot send it.",
        "schema": {"type": "string", "const": "1"}
      },
      "read": {
        "name": "read", "in": "query", "required": false,
        "description": "1: read the program from the board now (an exchange) instead of the one last confirmed.",
        "schema": {"type": "string", "enum": ["0", "1"]}
      },
      "hold": {
        "name": "hold", "in": "query", "required": false,
        "description": "1: the program stays until DELETE .../hold, past the schedule's changes.",
        "schema": {"type": "string", "enum": ["0", "1"]}
      },
      "look": {
        "name": "look", "in": "query", "required": false,
        "description": "A picture's look: the board's dots as round LEDs (the default), or the board window as the screen shows it.",
        "schema": {"type": "string", "enum": ["leds", "pixels"], "default": "leds"}
      },
      "scale": {
        "name": "scale", "in": "query", "required": false,
        "description": "A picture's scale: each of the board's dots in scale x scale pixels; the least the look takes unless given.",
        "schema": {"type": "integer", "minimum": 1, "maximum": 16}
      },
      "seconds": {
        "name": "seconds", "in": "query", "required": true,
        "description": "How long the urgent program shows, in seconds.",
        "schema": {"type": "integer", "minimum": 1, "maximum": 604800}
      }
    },
    "requestBodies": {
      "program": {
        "required": true,
        "description": "A readable text (at most 1 MiB; only date, time and countdown fields) or a program file's bytes (at most 5,901 bytes).",
        "content": {
          "text/plain; charset=utf-8": {"schema": {"type": "string"}},
          "application/octet-stream": {"schema": {"type": "string", "contentMediaType": "application/octet-stream"}}
        }
      }
    },
    "responses": {
      "error": {
        "description": "The request was refused, or its exchange did not end well.",
        "content": {"application/json": {"schema": {"$ref": "#/components/schemas/error"}}}
      },
      "result": {
        "description": "Written and read back as written.",
        "content": {"application/json": {"schema": {"$ref": "#/components/schemas/result"}}}
      },
      "program": {
        "description": "The program, in the form Accept asks for.",
        "content": {
          "text/plain; charset=utf-8": {"schema": {"type": "string"}},
          "application/octet-stream": {"schema": {"type": "string", "contentMediaType": "application/octet-stream"}},
          "image/gif": {"schema": {"type": "string", "contentMediaType": "image/gif"}}
        }
      }
    },
    "schemas": {
      "result": {
        "type": "object",
        "required": ["result", "bytes"],
        "additionalProperties": false,
        "properties": {
          "result": {"const": "ok"},
          "bytes": {"type": "integer", "minimum": 0, "maximum": 5900, "description": "The program's length."}
        }
      },
      "error": {
        "type": "object",
        "required": ["error"],
        "additionalProperties": false,
        "properties": {
          "error": {"type": "string", "minLength": 1, "description": "What went wrong, in English."},
          "result": {
            "type": "string",
            "enum": ["no_board", "queue_full", "no_connection", "data_error", "verify_mismatch", "stopping", "text_error", "program_error"],
            "description": "How the board's exchange ended, or what was wrong with the program sent; absent when the request was refused before."
          },
          "bytes": {"type": "integer", "minimum": 0, "maximum": 5900},
          "line": {"type": "integer", "minimum": 1, "description": "Where a readable text is wrong."},
          "column": {"type": "integer", "minimum": 1}
        }
      },
      "boards": {
        "type": "array",
        "items": {"$ref": "#/components/schemas/board"}
      },
      "board": {
        "type": "object",
        "required": ["name", "port", "device", "reachable", "last_result", "last_words", "last_ms", "verified", "known", "shows", "program", "entry", "next_change_ms", "urgent_until_ms"],
        "additionalProperties": false,
        "properties": {
          "name": {"type": "string", "pattern": "^[A-Za-z0-9_-]+$"},
          "port": {"type": "string", "description": "The port as the settings name it."},
          "device": {"type": "string", "description": "The device or network address the port resolves to."},
          "reachable": {"type": "boolean"},
          "last_result": {"type": "string", "enum": ["", "ok", "no_connection", "data_error", "verify_mismatch"], "description": "How the last exchange ended; empty for none yet."},
          "last_words": {"type": "string", "description": "How it failed, in English; empty when it went well."},
          "last_ms": {"type": ["integer", "null"], "description": "When it ended, in milliseconds since 1970 (UTC); null for never."},
          "verified": {"type": "boolean", "description": "The program confirmed was read back as written."},
          "known": {"type": "boolean", "description": "A program is confirmed on the board."},
          "shows": {"type": "string", "enum": ["urgent", "hold", "schedule", "default", "none"], "description": "What should show now."},
          "program": {"type": "string", "description": "The schedule's program file; empty for urgent, hold and none."},
          "entry": {"type": "integer", "minimum": -1, "description": "The schedule's entry, from 0; -1 for the default program."},
          "next_change_ms": {"type": ["integer", "null"], "description": "When what should show changes next, in milliseconds since 1970 (UTC); null for never."},
          "urgent_until_ms": {"type": ["integer", "null"], "description": "While urgent: when the board is given back."}
        }
      }
    }
  }
}
)json";

}  // namespace

// A view of the literal itself, which lives as long as the program: nothing is copied or freed,
// and any thread may read it without a lock. The text runs from the opening brace to the newline
// after the last one. Being a raw literal, it holds quotes and parentheses unescaped and ends only
// at its closing delimiter. Limits stand in it as plain numbers that no constant feeds: the 604800
// seconds of an urgent program equal the 7 * 86400 that parse_urgent allows over MQTT, and a
// change of one leaves the other as it was.
std::string_view openapi_json() { return document; }

}  // namespace service
